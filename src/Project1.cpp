// The phone book's entry: creates the main window (which opens the contact
// table) and runs the event loop until the window closes. Exit status 0;
// 1 when the window cannot be created.
#include "Unit1.h"
#include "app/Application.h"

int main(int argc, char* argv[]) {
  app::Application application(argc, argv);
  return application.execute([&] {
    application.createForm(Form1);
    application.run();
  });
}
