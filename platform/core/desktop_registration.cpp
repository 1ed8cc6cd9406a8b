// The installed program made known to the desktop: entry, icons and the schemes' defaults in the
// user's own folders.
#include "internal/desktop_registration.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <system_error>

#include "platform/atomic_file.hpp"
#include "platform/small_file.hpp"

namespace platform::desktop {

namespace {

namespace fs = std::filesystem;

// Far above any entry, list or icon of ours: something this large is not what we look for.
constexpr std::size_t kMaxListBytes = std::size_t{1} << 20;
constexpr std::size_t kMaxIconBytes = std::size_t{8} << 20;
constexpr mode_t kFileMode = 0644;  // read by the desktop's processes, as every entry and icon is

// Lexically normal, without a trailing separator ("/usr/share/" is "/usr/share").
fs::path normal(const fs::path& path) {
  auto p = path.lexically_normal();
  if (p.has_relative_path() && p.filename().empty()) p = p.parent_path();
  return p;
}

bool same_place(const fs::path& a, const fs::path& b) {
  if (normal(a) == normal(b)) return true;
  std::error_code ec;
  return fs::equivalent(a, b, ec) && !ec;
}

bool is_executable_file(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The file, nullopt when there is none; its failure in the words of the other steps.
Result<std::optional<std::string>> read_file(const fs::path& path, std::size_t max_bytes) {
  auto bytes = read_small_file(path, max_bytes);
  if (!bytes) return fail("could not read " + path.string());
  return bytes;
}

// Replaces `path` with `bytes` in one step, creating its folders. A link there is left as it is:
// the user made it, and replacing it (or the file it leads to) is not ours to do.
Result<void> replace_file(const fs::path& path, std::string_view bytes, OnReplace on_replace = OnReplace::UseMode) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return fail("could not create " + path.parent_path().string());
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return fail(path.string() + " is a link, left as it is");
  if (!write_file_atomically(path, bytes, kFileMode, on_replace)) return fail("could not write " + path.string());
  return {};
}

class Steps {
 public:
  void failed(const Error& error) { failures_.push_back(error.message); }

  [[nodiscard]] Result<Registered> result(Registered done) const {
    if (failures_.empty()) return done;
    std::string text;
    for (const auto& failure : failures_) text += (text.empty() ? "" : "; ") + failure;
    return fail(text);
  }

 private:
  std::vector<std::string> failures_;
};

// Every <size>/apps/<identifier>.* below the installed hicolor folder, copied where it is missing or
// differs.
void copy_icons(const Registration& facts, const fs::path& prefix, Registered& done, Steps& steps) {
  const fs::path from = prefix / "share" / "icons" / "hicolor";
  const fs::path to = facts.data_home / "icons" / "hicolor";
  std::vector<fs::path> icons;
  std::error_code ec;
  for (fs::directory_iterator size(from, ec), end; !ec && size != end; size.increment(ec)) {
    std::error_code inner;
    for (fs::directory_iterator icon(size->path() / "apps", inner), last; !inner && icon != last; icon.increment(inner)) {
      if (icon->path().stem() == facts.identifier) {
        icons.push_back(size->path().filename() / "apps" / icon->path().filename());
      }
    }
  }
  std::sort(icons.begin(), icons.end());
  for (const auto& icon : icons) {
    auto bytes = read_file(from / icon, kMaxIconBytes);
    if (!bytes || !bytes.value()) {
      steps.failed(fail("could not read " + (from / icon).string()));
      continue;
    }
    auto present = read_small_file(to / icon, kMaxIconBytes);
    if (present && present.value() == bytes.value()) continue;
    if (auto written = replace_file(to / icon, *bytes.value()); !written) {
      steps.failed(written.error());
      continue;
    }
    done.icons_written.push_back((to / icon).string());
  }
}

void write_entry(const Registration& facts, const fs::path& prefix, Registered& done, Steps& steps) {
  const fs::path path = facts.data_home / "applications" / (facts.identifier + ".desktop");
  auto existing = read_file(path, kMaxListBytes);
  if (!existing) return steps.failed(existing.error());
  bool ours = false;
  if (decide_entry(existing.value(), is_executable_file) == EntryAction::Write) {
    const auto text = entry_text(facts.entry_template, facts.executable, facts.schemes);
    if (!text) return steps.failed(fail("the path " + facts.executable.string() + " cannot be named in a desktop entry"));
    if (auto written = replace_file(path, *text); !written) return steps.failed(written.error());
    done.entry_written = true;
    ours = true;
  } else {
    const auto program = entry_program(*existing.value());
    ours = program && same_place(*program, facts.executable);
  }
  // The icons belong with an entry that starts this copy; another copy keeps its own.
  if (ours) copy_icons(facts, prefix, done, steps);
}

void set_defaults(const Registration& facts, Registered& done, Steps& steps) {
  const fs::path path = facts.config_home / "mimeapps.list";
  auto list = read_file(path, kMaxListBytes);
  // A list that cannot be read is never replaced: it holds the user's choices.
  if (!list) return steps.failed(list.error());
  std::optional<std::string> text = list.value();
  bool changed = false;
  for (const auto& scheme : facts.schemes) {
    if (auto edited = with_default_handler(text, "x-scheme-handler/" + scheme, facts.identifier + ".desktop")) {
      text = std::move(edited);
      changed = true;
    }
  }
  if (!changed) return;
  // The list is the user's: a mode they narrowed stays so.
  if (auto written = replace_file(path, *text, OnReplace::KeepMode); !written) return steps.failed(written.error());
  done.defaults_written = true;
}

}  // namespace

Result<Registered> register_with_desktop(const Registration& facts) {
  Registered done;
  const fs::path bin = facts.executable.parent_path();
  if (!facts.executable.is_absolute() || bin.filename() != "bin" || facts.identifier.empty()) return done;
  const fs::path prefix = bin.parent_path();
  std::error_code ec;
  if (!fs::is_regular_file(prefix / "share" / "applications" / (facts.identifier + ".desktop"), ec)) return done;
  done.installed = true;

  if (!facts.data_home.is_absolute() || !facts.config_home.is_absolute()) {
    return fail("the data or configuration folder is unknown");
  }
  Steps steps;
  const fs::path share = prefix / "share";
  bool read_there = same_place(share, facts.data_home);
  for (const auto& dir : facts.data_dirs) read_there = read_there || (dir.is_absolute() && same_place(share, dir));
  set_defaults(facts, done, steps);
  if (!read_there) write_entry(facts, prefix, done, steps);
  return steps.result(std::move(done));
}

}  // namespace platform::desktop
