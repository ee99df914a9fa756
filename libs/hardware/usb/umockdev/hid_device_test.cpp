// The device classes through the USB backend under umockdev.
#include "backend_fixture.hpp"
