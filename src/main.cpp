// The program's entry on the real platform: context on its own thread, then the GTK event loop.
#include "app_context.hpp"
#include "platform/gtk.hpp"
#include "startup.hpp"

int main(int argc, char** argv) {
  auto context = vemra::app_context::create();  // exits 101 when the context cannot be built
  platform::gtk::run(vemra::handlers(), std::move(context), argc, argv);
}
