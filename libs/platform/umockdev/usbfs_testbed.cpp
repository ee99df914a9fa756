/*
 * Answers the usbdevfs ioctls of a program run under umockdev from simulated devices. `add` builds
 * the sysfs entry and device node, then connects `handle_ioctl` to the node with that device's
 * `DeviceEntry` as user data. A submit records the URB under its address in the program and hands
 * its bytes to the adapter; a later reap collects finished work from the adapter, matches it to
 * the record by that address and writes the result back into the program's memory. The entry's
 * mutex guards the records, the finished list and the busy set, which test code and the handler
 * share.
 */
#include "usbfs_testbed.hpp"

#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <umockdev.h>

#include <cerrno>
#include <cstdlib>
#include <cstddef>
#include <cstring>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>

namespace platform::testing {

namespace {

// Owns one reference each to `urb` and `buffer`, taken by `resolve` at submit and dropped by a
// failed submit or by the reap. `client` is only compared, never dereferenced. `buffer` stays null
// for a URB with zero length.
struct Submitted {
  UMockdevIoctlData* urb = nullptr;       // the program's struct usbdevfs_urb
  UMockdevIoctlData* buffer = nullptr;    // its buffer
  UMockdevIoctlClient* client = nullptr;  // the open descriptor it came through
};

}  // namespace

struct DeviceEntry {
  std::shared_ptr<UsbfsAdapter> adapter;
  // Guards `urbs`, `done` and `busy`. The adapter's `submit`, `discard` and `reset` are called
  // without it, its `reap` with it held.
  std::mutex m;
  std::map<std::uint64_t, Submitted> urbs;
  // Done URBs taken from the adapter that wait for a reap through the
  // descriptor they were submitted on (each open descriptor reaps only its
  // own, as usbfs does).
  std::list<UsbfsAdapter::Done> done;
  std::set<int> busy;
  // The entry's own reference; `signal` is the connection id the destructor needs to disconnect
  // `handle_ioctl`.
  UMockdevIoctlBase* handler = nullptr;
  gulong signal = 0;
};

struct UsbfsTestbed::Impl {
  UMockdevTestbed* testbed = nullptr;
  // Keyed by syspath while the device is present, and by a "removed:" key afterwards. The entries
  // are held by pointer because the signal handler keeps their raw address, which must survive the
  // move to the new key.
  std::map<std::string, std::unique_ptr<DeviceEntry>> devices;
};

namespace {

thread_local bool answering_ioctl = false;

// Clears the flag on whichever return path `handle_ioctl` takes. It must not be nested: an inner
// one would clear the flag for the outer one too.
struct Answering {
  Answering() { answering_ioctl = true; }
  ~Answering() { answering_ioctl = false; }
};

void write(UMockdevIoctlData* data, std::size_t offset, const void* bytes, std::size_t size) {
  umockdev_ioctl_data_update(data, offset, static_cast<guint8*>(const_cast<void*>(bytes)), static_cast<gint>(size));
}

// Follows the pointer stored at `offset` in `data` to `size` bytes of the program's memory. The
// caller owns the returned reference. Null means failure; the error's details are dropped since
// callers have only an errno to give.
UMockdevIoctlData* resolve(UMockdevIoctlData* data, std::size_t offset, std::size_t size) {
  GError* error = nullptr;
  UMockdevIoctlData* r = umockdev_ioctl_data_resolve(data, offset, size, &error);
  if (error) g_error_free(error);
  return r;
}

// For a discard the ioctl argument is itself the URB's address, so it is read as a number and not
// followed. It equals the `client_addr` used as the key at submit.
std::uint64_t pointer_value(UMockdevIoctlData* arg) {
  std::uint64_t v = 0;
  std::memcpy(&v, arg->data, std::min<std::size_t>(sizeof v, static_cast<std::size_t>(arg->data_len)));
  return v;
}

// Each path completes the client once and returns TRUE, which tells umockdev that the ioctl was
// handled.
gboolean handle_ioctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer user) {
  auto* entry = static_cast<DeviceEntry*>(user);
  Answering answering;
  const gulong request = umockdev_ioctl_client_get_request(client);
  // Both reaps are answered at once, with EAGAIN when nothing is ready. Discards also pass the
  // check below and reach the adapter after the device is gone.
  const bool reaping = request == USBDEVFS_REAPURB || request == USBDEVFS_REAPURBNDELAY;
  // Once the device is gone every ioctl but a reap of what was done fails.
  if (!reaping && request != USBDEVFS_DISCARDURB && entry->adapter->is_gone()) {
    umockdev_ioctl_client_complete(client, -1, ENODEV);
    return TRUE;
  }
  UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
  // umockdev takes the errno as a separate positive number, while the adapter returns it negative,
  // hence the `-r` at the calls.
  auto done = [&](long result, int err) {
    umockdev_ioctl_client_complete(client, result, err);
    return TRUE;
  };
  switch (request) {
    case USBDEVFS_GET_CAPABILITIES: {
      UMockdevIoctlData* caps = resolve(arg, 0, sizeof(std::uint32_t));
      if (!caps) return done(-1, EFAULT);
      // Scatter-gather is not offered; a submit resolves one flat buffer per URB.
      const std::uint32_t value = USBDEVFS_CAP_BULK_CONTINUATION | USBDEVFS_CAP_NO_PACKET_SIZE_LIM;
      write(caps, 0, &value, sizeof value);
      g_object_unref(caps);
      return done(0, 0);
    }
    case USBDEVFS_CLAIMINTERFACE:
    case USBDEVFS_DISCONNECT_CLAIM: {
      // The struct of a disconnect-and-claim begins with the interface number, so reading one
      // unsigned int serves both requests. A successful claim is not recorded.
      UMockdevIoctlData* number = resolve(arg, 0, sizeof(unsigned int));
      if (!number) return done(-1, EFAULT);
      unsigned int n = 0;
      std::memcpy(&n, number->data, sizeof n);
      g_object_unref(number);
      std::lock_guard g(entry->m);
      if (entry->busy.count(static_cast<int>(n))) return done(-1, EBUSY);
      return done(0, 0);
    }
    // Accepted without telling the adapter.
    case USBDEVFS_RELEASEINTERFACE:
    case USBDEVFS_SETINTERFACE:
    case USBDEVFS_SETCONFIGURATION:
    case USBDEVFS_CLEAR_HALT:
      return done(0, 0);
    case USBDEVFS_GETDRIVER:
    case USBDEVFS_IOCTL:
      // ENODATA is how usbfs says that no kernel driver is bound to the interface.
      return done(-1, ENODATA);
    case USBDEVFS_RESET: {
      const int r = entry->adapter->reset();
      return r ? done(-1, -r) : done(0, 0);
    }
    case USBDEVFS_SUBMITURB: {
      UMockdevIoctlData* urb = resolve(arg, 0, sizeof(usbdevfs_urb));
      if (!urb) return done(-1, EFAULT);
      usbdevfs_urb u;
      std::memcpy(&u, urb->data, sizeof u);
      UMockdevIoctlData* buffer =
          u.buffer_length > 0 ? resolve(urb, offsetof(usbdevfs_urb, buffer), static_cast<std::size_t>(u.buffer_length))
                              : nullptr;
      const std::uint64_t id = urb->client_addr;  // what a discard names
      std::span<const std::uint8_t> bytes;
      if (buffer) bytes = std::span<const std::uint8_t>(buffer->data, static_cast<std::size_t>(buffer->data_len));
      {
        // The record must exist before the adapter sees the URB: a reap that finds a completion
        // without a record throws it away.
        std::lock_guard g(entry->m);
        entry->urbs[id] = Submitted{urb, buffer, client};
      }
      const int r = entry->adapter->submit(id, u.type, u.endpoint, bytes);
      // A refused URB is never reaped, so its record and references are released here.
      if (r != 0) {
        std::lock_guard g(entry->m);
        entry->urbs.erase(id);
        g_object_unref(urb);
        if (buffer) g_object_unref(buffer);
        return done(-1, -r);
      }
      return done(0, 0);
    }
    case USBDEVFS_DISCARDURB: {
      // The record stays in `urbs`; the program still has to reap the discarded URB.
      const int r = entry->adapter->discard(pointer_value(arg));
      return r ? done(-1, -r) : done(0, 0);
    }
    case USBDEVFS_REAPURB:
    case USBDEVFS_REAPURBNDELAY: {
      // Declared outside the locked block so that the completion lives until the function returns,
      // past the answer.
      std::optional<UsbfsAdapter::Done> reaped;
      Submitted s;
      {
        // Everything the adapter has finished is queued first, then the oldest completion
        // belonging to this descriptor is taken. With A from descriptor 1 and B from descriptor 2
        // queued, a reap through 2 skips A, returns B and leaves A for 1.
        std::lock_guard g(entry->m);
        while (auto d = entry->adapter->reap()) entry->done.push_back(std::move(*d));
        for (auto d = entry->done.begin(); d != entry->done.end();) {
          auto it = entry->urbs.find(d->id);
          if (it == entry->urbs.end()) {
            d = entry->done.erase(d);  // no URB of the program's any more
            continue;
          }
          if (it->second.client != client) {
            ++d;
            continue;
          }
          s = it->second;
          entry->urbs.erase(it);
          reaped.emplace(std::move(*d));
          entry->done.erase(d);
          break;
        }
      }
      // A device that is gone has nothing more to reap.
      if (!reaped) return done(-1, entry->adapter->is_gone() ? ENODEV : EAGAIN);
      // The copy is capped at the program's buffer: 100 bytes for a 64-byte buffer write 64.
      if (s.buffer && !reaped->buffer.empty())
        write(s.buffer, 0, reaped->buffer.data(),
              std::min<std::size_t>(reaped->buffer.size(), static_cast<std::size_t>(s.buffer->data_len)));
      const int status = reaped->status;
      const int actual = reaped->actual_length;
      // Only these two fields are written, so the rest of the program's URB keeps its values.
      write(s.urb, offsetof(usbdevfs_urb, status), &status, sizeof status);
      write(s.urb, offsetof(usbdevfs_urb, actual_length), &actual, sizeof actual);
      // The argument points to a pointer variable of the program, which receives the address of
      // the URB it submitted.
      UMockdevIoctlData* slot = resolve(arg, 0, sizeof(void*));
      if (slot) {
        umockdev_ioctl_data_set_ptr(slot, 0, s.urb);
        g_object_unref(slot);
      }
      done(0, 0);
      if (s.buffer) g_object_unref(s.buffer);
      g_object_unref(s.urb);
      return TRUE;  // the clock hold ends with `reaped` here, after the answer went out
    }
    default:
      return done(-1, ENOTTY);
  }
}

}  // namespace

bool in_usbfs_handler() { return answering_ioctl; }

// The configuration follows directly: an 18-byte device descriptor and 32 bytes of configuration
// give 50 bytes, with the configuration at offset 18.
std::vector<std::uint8_t> descriptors_of(const std::vector<std::uint8_t>& device,
                                         const std::vector<std::uint8_t>& configuration) {
  std::vector<std::uint8_t> out = device;
  out.insert(out.end(), configuration.begin(), configuration.end());
  return out;
}

std::vector<std::uint8_t> descriptors_of(const GenericUsbDevice& device) {
  return descriptors_of({device.device_descriptor().begin(), device.device_descriptor().end()},
                        device.configuration_descriptor());
}

UsbfsTestbed::UsbfsTestbed() : impl_(std::make_unique<Impl>()) {
  const char* preload = std::getenv("LD_PRELOAD");
  // Checked before the testbed is created, so a throw leaves nothing to release.
  if (!preload || !std::strstr(preload, "libumockdev-preload"))
    throw std::runtime_error("not running under umockdev's preload library");
  impl_->testbed = umockdev_testbed_new();
}

UsbfsTestbed::~UsbfsTestbed() {
  for (auto& [path, entry] : impl_->devices) {
    // Also runs for removed devices, whose adapters get `gone` a second time. Handlers are
    // disconnected before `impl_` frees the entries they point to.
    entry->adapter->gone();
    if (entry->handler) {
      g_signal_handler_disconnect(entry->handler, entry->signal);
      g_object_unref(entry->handler);
    }
  }
  g_object_unref(impl_->testbed);
}

// Port 2 with address 5 gives sysfs name "1-2", node "/dev/bus/usb/001/005" and device number
// "189:4". The uevent comes last, so a program that reacts to it finds the descriptors, the node
// and the ioctl handler in place.
UsbfsTestbed::Device UsbfsTestbed::add(int port, int address, const std::vector<std::uint8_t>& descriptors,
                                       std::shared_ptr<UsbfsAdapter> adapter, bool announce) {
  char devnode[64];
  std::snprintf(devnode, sizeof devnode, "/dev/bus/usb/001/%03d", address);
  const std::string name = "1-" + std::to_string(port);
  const std::string busnum = "1";
  const std::string devnum = std::to_string(address);
  // usbfs nodes are character devices 189:<(bus - 1) * 128 + address - 1>.
  const std::string dev = "189:" + std::to_string(address - 1);
  // Two null-terminated lists of name and value pairs, attributes first, then properties. The
  // returned path is the caller's to free.
  gchar* syspath = umockdev_testbed_add_device(impl_->testbed, "usb", name.c_str(), nullptr,
                                               // attributes
                                               "busnum", busnum.c_str(), "devnum", devnum.c_str(), "speed", "480",
                                               "bConfigurationValue", "1", "dev", dev.c_str(), nullptr,
                                               // properties
                                               "DEVNAME", devnode, "DEVTYPE", "usb_device", "BUSNUM", "001", "DEVNUM",
                                               devnum.c_str(), nullptr);
  if (!syspath) throw std::runtime_error("umockdev could not add the device");
  Device d{syspath, devnode};
  g_free(syspath);
  // Descriptors contain zero bytes, which would end a text attribute early.
  umockdev_testbed_set_attribute_binary(impl_->testbed, d.syspath.c_str(), "descriptors",
                                        const_cast<guint8*>(descriptors.data()), static_cast<gint>(descriptors.size()));
  // The device node the program opens (umockdev makes none for a device
  // added through the API).
  gchar* root = umockdev_testbed_get_root_dir(impl_->testbed);
  const std::string node = std::string(root) + devnode;
  g_free(root);
  const std::string folder = node.substr(0, node.rfind('/'));
  g_mkdir_with_parents(folder.c_str(), 0700);
  if (!g_file_set_contents(node.c_str(), "", 0, nullptr)) throw std::runtime_error("cannot make " + node);
  auto entry = std::make_unique<DeviceEntry>();
  entry->adapter = std::move(adapter);
  entry->handler = umockdev_ioctl_base_new();
  entry->signal = g_signal_connect(entry->handler, "handle-ioctl", G_CALLBACK(handle_ioctl), entry.get());
  GError* error = nullptr;
  if (!umockdev_testbed_attach_ioctl(impl_->testbed, devnode, entry->handler, &error)) {
    std::string why = error ? error->message : "?";
    if (error) g_error_free(error);
    throw std::runtime_error("umockdev could not attach the usbfs handler: " + why);
  }
  impl_->devices[d.syspath] = std::move(entry);
  if (announce) umockdev_testbed_uevent(impl_->testbed, d.syspath.c_str(), "add");
  return d;
}

// An unknown or already removed device is ignored. The adapter goes first, so by the time the
// uevent arrives the device already counts as gone.
void UsbfsTestbed::remove(const Device& device) {
  auto it = impl_->devices.find(device.syspath);
  if (it == impl_->devices.end()) return;
  it->second->adapter->gone();
  umockdev_testbed_uevent(impl_->testbed, device.syspath.c_str(), "remove");
  umockdev_testbed_remove_device(impl_->testbed, device.syspath.c_str());
  // The handler stays attached: a program's open descriptor keeps talking
  // to it and hears ENODEV, as from a disconnected device's usbfs node.
  auto entry = std::move(it->second);
  impl_->devices.erase(it);
  // The new key frees the syspath for another device on the same port, while the destructor still
  // finds the entry. The map's size keeps keys distinct: removing, adding again and removing a
  // lone device gives suffixes 0 and 1.
  impl_->devices.emplace("removed:" + device.syspath + ":" + std::to_string(impl_->devices.size()), std::move(entry));
}

// Replaces the whole set, so an empty one makes every interface claimable again. Only later claims
// are affected.
void UsbfsTestbed::set_busy_interfaces(const Device& device, std::set<int> numbers) {
  auto it = impl_->devices.find(device.syspath);
  if (it == impl_->devices.end()) return;
  std::lock_guard g(it->second->m);
  it->second->busy = std::move(numbers);
}

std::string testbed_node_path(const std::string& devnode) {
  // Without the variable the path comes back unchanged.
  const char* root = std::getenv("UMOCKDEV_DIR");
  return std::string(root ? root : "") + devnode;
}

}  // namespace platform::testing
