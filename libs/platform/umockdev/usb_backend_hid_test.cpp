// The USB backend's hid interfaces through libusb and usbfs under umockdev.
#include "backend_fixture.hpp"
