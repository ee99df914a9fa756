// The USB backend's winusb interfaces through libusb and usbfs under umockdev.
#include "backend_fixture.hpp"
