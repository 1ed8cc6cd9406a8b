// The program's entry on the real platform: context on its own thread, then the GTK event loop.
#include "startup.hpp"

#include "app_context.hpp"
#include "platform/gtk.hpp"

namespace vemra {

void run(int argc, char** argv) {
  auto context = app_context::create();  // exits 101 when the context cannot be built
  platform::gtk::run(handlers(), std::move(context), argc, argv);
}

}  // namespace vemra
