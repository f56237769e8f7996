// Test support: the application core of AppFixture with every console
// window and panel attached, as the program runs it. Header-only; one test
// thread.
#pragma once

#include "app/testing/app_fixture.h"
#include "app/windows/console_windows.h"

namespace tarvo::testing {

class WindowsFixture : public AppFixture {
 protected:
  ConsoleWindows windows_{app_};  // made after the core and gone before it
};

}  // namespace tarvo::testing
