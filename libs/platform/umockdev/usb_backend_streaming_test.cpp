// The USB backend's streaming interfaces through libusb and usbfs under umockdev.
#include "backend_fixture.hpp"
