/*
 * Client side of the service connection of one controller. Requests are built as messages and
 * queries read their answer back from the same record; notifications arrive through
 * onServiceMessage(), which updates the cached state and calls the listener. The connection is a
 * shared pointer behind a mutex, and users work on their own copy of it. Its handlers hold a
 * shared anchor instead of the controller, so they find null once destruction has begun. The
 * cached device state, IgI word and claim are forgotten on a disconnect or a drop.
 */
#include "yq/ember2/Controller.hpp"

#include <bit>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <numeric>
#include <optional>
#include <utility>

#include "yq/ember2/Log.hpp"
#include "yq/ember2/MessageCode.hpp"
#include "yq/ember2/PixelFormat.hpp"

namespace YQ::Ember2 {

namespace {

// A reply shorter than one 32-bit word counts as no answer, even when the send itself succeeded.
constexpr std::uint32_t kAnswerBytes = 4;

// Has to be a constant expression, because the switches below use it in their case labels.
constexpr std::uint32_t chars(std::uint32_t code) { return MessageCode::letters(code); }

// The 64-bit time stamp of a notification: high word at 16, low at 20.
Timestamp eventTime(const Message& m) {
  // The high word is widened before the shift, since shifting a 32-bit value by 32 is undefined.
  // High 1 and low 2 give 4294967298.
  const std::uint64_t stamp = std::uint64_t(m.receivedWord(16)) << 32 | m.receivedWord(20);
  return Timestamp(static_cast<std::int64_t>(stamp));
}

using ItemNotification = void (ControllerListener::*)(const Message&);

// The listener operation of an item notification; null for other codes.
ItemNotification itemNotification(std::uint32_t letters) {
  switch (letters) {
    case chars(MessageCode::sN):
      return &ControllerListener::onsN;
    case chars(MessageCode::pN):
      return &ControllerListener::onpN;
    case chars(MessageCode::eN):
      return &ControllerListener::oneN;
    case chars(MessageCode::wN):
      return &ControllerListener::onwN;
    case chars(MessageCode::jN):
      return &ControllerListener::onjN;
    case chars(MessageCode::PN):
      return &ControllerListener::onPN;
    case chars(MessageCode::tN):
      return &ControllerListener::ontN;
    default:
      return nullptr;
  }
}

// Elements first to last inclusive, in ascending order.
std::vector<std::uint32_t> span(std::uint32_t first, std::uint32_t last) {
  // Needs first not above last, as the unsigned size would otherwise come out wrong; span(0, 10)
  // gives eleven elements.
  std::vector<std::uint32_t> v(last - first + 1);
  std::iota(v.begin(), v.end(), first);
  return v;
}

std::vector<std::uint32_t> join(std::vector<std::uint32_t> a, const std::vector<std::uint32_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

}  // namespace

// What the connection's handlers reach the controller through. The
// destructor clears `self` and waits for the calls that are running.
struct Controller::Anchor {
  // The anchor is shared with the handlers and may outlive the controller it points to.
  explicit Anchor(Controller* c) : self(c) {}

  // One handler call's hold on the controller. It reads the pointer and counts itself in under the
  // lock that release() takes, so release() either comes first and this entry gets null, or waits
  // until this entry is gone. A handler has to test self before using it.
  class Entry {
   public:
    explicit Entry(Anchor& anchor) : anchor_(anchor) {
      std::lock_guard lock(anchor_.m);
      self = anchor_.self;
      if (self) ++anchor_.active;
    }
    ~Entry() {
      // This is the entry's own copy, so an entry that was counted in also counts itself out after
      // release() has cleared the anchor's pointer.
      if (!self) return;
      std::lock_guard lock(anchor_.m);
      if (--anchor_.active == 0) anchor_.idle.notify_all();
    }
    Entry(const Entry&) = delete;
    Entry& operator=(const Entry&) = delete;
    Controller* self;

   private:
    Anchor& anchor_;
  };

  // Must not be reached from inside a handler: that thread's own entry would keep the count above
  // zero and the wait would not end.
  void release() {
    std::unique_lock lock(m);
    self = nullptr;
    idle.wait(lock, [this] { return active == 0; });
  }

  // Guards self and active together; checking one without the other would let a call slip past
  // release().
  std::mutex m;
  std::condition_variable idle;
  Controller* self;
  // Entries that found a live controller and have not ended yet.
  unsigned active = 0;
};

Controller::Controller(const ControllerUIConfig& config, std::uint32_t productId)
    : ControllerBase(config), productId_(productId), anchor_(std::make_shared<Anchor>(this)) {}

Controller::Controller(std::uint32_t productId) : Controller(ControllerUIConfig{}, productId) {}

Controller::~Controller() {
  // The anchor goes first: running handlers finish while the members they use still exist, and
  // later ones get null. Only then is the connection given up, so its shutdown cannot lead a
  // handler back into a half-destroyed object.
  anchor_->release();
  takeConnection().reset();
}

// Hands out a copy, which keeps the connection alive for the caller even if another thread takes
// it away meanwhile.
std::shared_ptr<IPCConnection> Controller::connection() const {
  std::lock_guard lock(connectionMutex_);
  return connection_;
}

// Moves the pointer out under the lock, so the caller destroys the connection after the lock is
// released; of two concurrent takers only one gets it.
std::shared_ptr<IPCConnection> Controller::takeConnection() {
  std::lock_guard lock(connectionMutex_);
  return std::move(connection_);
}

void Controller::forgetDeviceState() {
  // -1 stands for unknown and makes isDeviceConnected() ask the service again; the 0 below does
  // the same for getIgIWord().
  deviceState_ = -1;
  igiCache_ = 0;
  claimed_ = false;
}

// ---- Requests

bool Controller::askWord(Message& message, std::uint32_t replyOffset, std::uint32_t& answer) {
  // The answer comes back in the request's own record at replyOffset. On failure `answer` keeps
  // its old value, which callers use for their defaults.
  expectWordReply(message, replyOffset);
  std::size_t got = 0;
  if (!send(message, &got) || got < kAnswerBytes) return false;
  answer = message.word(replyOffset);
  return true;
}

bool Controller::sendWords(std::uint32_t code, std::initializer_list<std::uint32_t> words) {
  // The record has room for two argument words, at 16 and 20; callers pass at most two.
  Message m(24);
  initRequest(m, code, words);
  return send(m);
}

// False also when the reply holds no readable text; `out` changes only on success.
bool Controller::askText(std::uint32_t code, std::string& out) {
  Message m(kShortTextRecord);
  initTextQuery(m, code);
  std::size_t got = 0;
  if (!send(m, &got) || got < kAnswerBytes) return false;
  auto text = replyText(m);
  if (!text) return false;
  out = std::move(*text);
  return true;
}

bool Controller::getUnsignedValue(std::uint32_t id, std::uint32_t& out) {
  Message m(24);
  initRequest(m, MessageCode::Vgu, {id});
  // The id takes the word at 16, so the answer is expected at 20. Queries without an argument use
  // a 20-byte record and get their answer at 16.
  return askWord(m, 20, out);
}

bool Controller::setUnsignedValue(std::uint32_t id, std::uint32_t value) {
  return sendWords(MessageCode::Vsu, {id, value});
}

bool Controller::getFloatValue(std::uint32_t id, float& out) {
  Message m(24);
  initRequest(m, MessageCode::Vgf, {id});
  std::uint32_t answer = 0;
  if (!askWord(m, 20, answer)) return false;
  // Floats travel as their bit pattern, not as a converted number: 1.0f is the word 0x3F800000.
  out = std::bit_cast<float>(answer);
  return true;
}

bool Controller::setFloatValue(std::uint32_t id, float value) {
  return sendWords(MessageCode::Vsf, {id, std::bit_cast<std::uint32_t>(value)});
}

// The result is dropped, so a caller does not learn that the request failed, for instance without
// a connection.
void Controller::setMode(std::uint32_t mode) { sendWords(MessageCode::DsM, {0, mode}); }

void Controller::commitUserData() { sendWords(MessageCode::DsAt, {0}); }

bool Controller::sendMIDIEvent(const MIDI::Event& event, std::uint8_t port, std::uint32_t parameter) {
  Message m(40);
  initMidiEvent(m, Timestamp::now(), port, parameter, event.word());
  return send(m);
}

void Controller::sendMIDIEvents(const std::vector<std::uint32_t>& events, std::uint8_t port, std::uint32_t parameter) {
  if (events.empty()) return;
  Message m = buildMidiBytes(Timestamp::now(), port, parameter, events);
  send(m);
}

void Controller::sendSysEx(const MIDI::SysEx& message, std::uint8_t port, std::uint32_t parameter) {
  // A message without a valid manufacturer id cannot be built.
  if (auto m = buildSysEx(Timestamp::now(), port, parameter, message)) send(*m);
}

bool Controller::sendMuWord(std::uint32_t value) { return sendWords(MessageCode::Mu, {value}); }

bool Controller::getIgtFlag() {
  Message m(20);
  initRequest(m, MessageCode::Igt);
  std::uint32_t answer = 0;
  // False means either a no or a failed query; the caller cannot tell them apart.
  return askWord(m, 16, answer) && answer == kTrueWord;
}

bool Controller::setIstFlag(bool on) {
  const bool sent = sendWords(MessageCode::Ist, {on ? kTrueWord : 0});
  // Follows the request only when it went out, because the LED flush accepts this flag in place of
  // the claim as leave to send.
  if (sent) istFlag_ = on;
  return sent;
}

bool Controller::getServiceVersion(std::uint32_t& out) {
  Message m(24);
  initRequest(m, MessageCode::SgV);
  m.setWord(20, 2);  // the protocol level when the service writes only its version
  m.setReplyOffset(16);
  m.setReplySize(8);
  std::size_t got = 0;
  // Four of the eight reply bytes are enough, since only the version word is read.
  if (!send(m, &got) || got < kAnswerBytes) return false;
  out = m.word(16);
  return true;
}

bool Controller::getCgRWord(std::uint32_t& out) {
  Message m(20);
  initRequest(m, MessageCode::CgR);
  return askWord(m, 16, out);
}

bool Controller::getFirmwareVersion(std::uint32_t& out) {
  Message m(20);
  initRequest(m, MessageCode::CgF);
  return askWord(m, 16, out);
}

bool Controller::getDgDText(std::string& out) { return askText(MessageCode::DgD, out); }

bool Controller::getSerialNumber(std::string& out) { return askText(MessageCode::CgS, out); }

void Controller::requestCurrentValues() { sendWords(MessageCode::eq0, {0xFFFFFFFF}); }

bool Controller::isDeviceConnected() {
  // Three states: -1 unknown, 0 no, 1 yes. A failed query leaves -1, so this call returns false
  // and the next one asks again; otherwise DN notifications keep the value current.
  if (deviceState_.load() == -1) {
    Message m(20);
    initRequest(m, MessageCode::DgC);
    std::uint32_t answer = 0;
    if (askWord(m, 16, answer)) deviceState_ = answer == kTrueWord ? 1 : 0;
  }
  return deviceState_.load() > 0;
}

std::uint32_t Controller::getIgIWord() {
  // 0 doubles as "not fetched", so a service answer of 0 is asked for again on the next call.
  if (const std::uint32_t cached = igiCache_.load()) return cached;
  Message m(20);
  initRequest(m, MessageCode::IgI);
  std::uint32_t answer = 0;
  if (askWord(m, 16, answer)) igiCache_ = answer;
  return igiCache_.load();
}

std::uint8_t Controller::getIgTByte() {
  Message m(20);
  initRequest(m, MessageCode::IgT);
  std::uint32_t answer = 0;
  // Only the low byte counts: an answer of 0x1FF gives 0xFF. A failed query gives 0.
  return askWord(m, 16, answer) ? std::uint8_t(answer) : 0;
}

bool Controller::getJgOWord(std::uint32_t number, std::uint32_t& out) {
  // The value a caller finds when the query fails.
  out = 255;
  Message m(24);
  initRequest(m, MessageCode::jgO, {number});
  return askWord(m, 20, out);
}

bool Controller::sendPrWord(std::uint32_t value) { return sendWords(MessageCode::pr, {value}); }

bool Controller::releaseClaim() {
  const bool sent = sendWords(MessageCode::CMinus, {});
  // Cleared even when the request could not be sent, so the controller stops counting itself as
  // the holder either way.
  claimed_ = false;
  return sent;
}

bool Controller::sendCCWord(std::uint32_t value) { return sendWords(MessageCode::CC, {value}); }

bool Controller::sendPXWord(std::uint32_t value) { return sendWords(MessageCode::pX, {value}); }

bool Controller::sendIsNText(const std::string& text) {
  if (text.empty()) return false;
  Message m(kShortTextRecord);
  initTextRequest(m, MessageCode::IsN, text);
  return send(m);
}

bool Controller::sendIsTByte(std::uint8_t value) { return sendWords(MessageCode::IsT, {value}); }

bool Controller::getModelFlagL(std::uint32_t productId) {
  Message m(24);
  initRequest(m, MessageCode::DgL, {productId});
  std::uint32_t answer = 0;
  return askWord(m, 20, answer) && answer == kTrueWord;
}

bool Controller::setModelFlagL(std::uint32_t productId, bool on) {
  return sendWords(MessageCode::DsL, {productId, on ? kTrueWord : 0});
}

bool Controller::getModelMidiMode(std::uint32_t productId) {
  Message m(24);
  initRequest(m, MessageCode::Dgs, {productId});
  std::uint32_t answer = 0;
  // Any other mode word reads as false, and so does a failed query.
  return askWord(m, 20, answer) && answer == kModeMIDI;
}

bool Controller::setModelMidiMode(std::uint32_t productId, bool midi) {
  return sendWords(MessageCode::Dss, {productId, midi ? kModeMIDI : kModeApp});
}

// ---- Element requests

bool Controller::sendOsO(std::uint32_t number, std::uint32_t value) {
  return sendWords(MessageCode::osO, {number, value});
}

bool Controller::sendJsO(std::uint32_t number, std::uint32_t value) {
  return sendWords(MessageCode::jsO, {number, value});
}

bool Controller::sendOsOShifted(std::uint32_t number, std::uint32_t value) {
  // Number 8 becomes element 0. The all-elements value passes unchanged, as subtracting would turn
  // it into another number; other numbers must be at least 8 or the unsigned result wraps.
  return sendOsO(number == kAllElements ? number : number - 8, value);
}

// Sends one request per element in table order and goes on after a failed one; a group number
// beyond the table does nothing.
void Controller::sendElementGroup(const ElementGroups& groups, std::uint32_t group, std::uint32_t value) {
  if (group >= groups.size()) return;
  for (std::uint32_t element : groups[group]) sendOsO(element, value);
}

void Controller::sendElementGroup1(std::uint32_t group, std::uint32_t value) {
  // Built once, on the first call. Group 1 sends the value to elements 11 and 12.
  static const ElementGroups groups{span(0, 10), {11, 12}, {13}};
  sendElementGroup(groups, group, value);
}

void Controller::sendElementGroup2(std::uint32_t group, std::uint32_t value) {
  // Element 25 belongs to the first group and is sent right after 21; 22 to 24 are in the other
  // two.
  static const ElementGroups groups{join(span(0, 21), {25}), {22, 23}, {24}};
  sendElementGroup(groups, group, value);
}

void Controller::sendElementGroup3(std::uint32_t group, std::uint32_t value) {
  // The order written here is the order of the requests: group 0 starts with element 39 and ends
  // with 20.
  static const ElementGroups groups{{39, 38, 37, 36, 23, 22, 21, 20},
                                    {31, 27, 35, 19, 30, 26, 34, 18, 29, 25, 33, 17, 28, 24, 32, 16},
                                    {2, 1, 3, 0, 10, 9},
                                    {6}};
  sendElementGroup(groups, group, value);
}

void Controller::sendElementGroup4(std::uint32_t group, std::uint32_t value) {
  // The four groups cover elements 0 to 36 once each, so a change to one range has to be matched
  // in its neighbours.
  static const ElementGroups groups{span(29, 36), span(5, 28), {0, 1, 2, 3}, {4}};
  sendElementGroup(groups, group, value);
}

void Controller::sendElementGroup5(std::uint32_t group, std::uint32_t value) {
  // Covers elements 0 to 45 without overlap, in five groups.
  static const ElementGroups groups{span(13, 20), span(21, 45), span(0, 7), {8, 9, 10, 11}, {12}};
  sendElementGroup(groups, group, value);
}

// ---- The service connection

bool Controller::connect(const std::string& clientText, std::uint32_t first, std::uint32_t second,
                         ControllerListener* listener, std::shared_ptr<IPCConnection> connection) {
  // A live connection has to be ended first; one that is held but dead is replaced below.
  if (isConnected()) return false;
  // Set before the connection starts, so that notifications arriving while it is being set up
  // already find their listener.
  listener_ = listener;

  Message request(kLongTextRecord);
  initConnectRequest(request, MessageCode::DI, productId_, first, second);
  setRequestText(request, clientText);

  if (!connection) connection = std::make_shared<IPCConnection>(portName_);
  std::shared_ptr<IPCConnection> previous;
  {
    std::lock_guard lock(connectionMutex_);
    // Held before connect() runs, because handlers may be called during it: send() answers through
    // the held connection, and onDropped compares against it.
    previous = std::exchange(connection_, connection);
  }
  previous.reset();  // outside the lock: its ports may join their threads

  // Serves for the identity check only. Capturing the shared pointer would let the connection's
  // own handler keep it alive.
  const IPCConnection* which = connection.get();
  // Captures the anchor rather than the controller, so a late call finds null and reports the
  // message as not handled.
  auto onRequest = [anchor = anchor_](std::uint64_t tag, Message& message) {
    Anchor::Entry entry(*anchor);
    return entry.self && entry.self->onServiceMessage(tag, message);
  };
  auto onDropped = [anchor = anchor_, which](std::uint64_t tag) {
    Anchor::Entry entry(*anchor);
    // A connection this controller no longer holds is none of its business.
    if (entry.self && entry.self->connection().get() == which) entry.self->onConnectionDropped(tag);
  };
  // After a failure the connection stays held, so connectionErrorText() can still read its error.
  return connection->connect(request, std::move(onRequest), std::move(onDropped), second == kMidiPort);
}

void Controller::disconnect() {
  if (ControllerListener* l = listener_.load()) l->onDeviceConnected(false);
  forgetDeviceState();
  // Has to come before takeConnection(), since send() works through the held connection.
  sendWords(MessageCode::DMinus, {});
  takeConnection().reset();
}

bool Controller::isConnected() const {
  auto c = connection();
  return c && c->isConnected();
}

bool Controller::send(Message& message, std::size_t* replyBytes) {
  // Zeroed first, so a caller sees no reply bytes when nothing was sent.
  if (replyBytes) *replyBytes = 0;
  // A copy for the call: a drop during the send cannot destroy it.
  auto c = connection();
  return c && c->isConnected() && c->send(message, replyBytes);
}

bool Controller::sendDisplayRegion(std::uint8_t display, std::uint8_t format, const UIA::Picture& picture,
                                   const UIA::Rect& rect, const UIA::Picture* reference) {
  // One copy serves both the check and the send, although the encoding lies between them.
  auto c = connection();
  if (!c || !c->isConnected() || !deviceAvailable() || rect.isEmpty()) return false;
  // Only what the picture holds (drawing coordinates, origin included).
  UIA::Rect r = rect;
  const UIA::Point o = picture.origin();
  // In drawing coordinates the picture starts at minus its origin: with origin x 10 and width 100,
  // columns run from -10 to 89. A rectangle wholly outside is refused.
  if (!r.intersect(UIA::Rect{-o.x, -o.y, picture.width() - o.x, picture.height() - o.y})) return false;
  const std::uint64_t width = std::uint64_t(r.right - r.left), height = std::uint64_t(r.bottom - r.top);
  // Two bytes per pixel plus 80: 100 x 10 pixels give 2080. The 64-bit sum lets the next line
  // catch sizes that would not survive the narrowing.
  const std::uint64_t room = height * width * 2 + 80;
  if (room > UINT32_MAX) return false;
  const std::uint32_t n = std::uint32_t(room);
  DisplayRegion region = allocDisplayRegion(display, RegionRect{r.left, r.top, r.right, r.bottom}, n);
  // The pixels may use n - 24 bytes, which leaves room for the 16-byte blit header and the 4-byte
  // end command. A frame that does not fit returns 0 and is not sent.
  const std::uint32_t length = writeBulkFrame(region.data, display, format, picture, r.left, r.top,
                                              std::uint32_t(width), std::uint32_t(height), n - 24, display, reference);
  if (length == 0) return false;
  // Replaces the estimated room with the length actually written.
  setDataSize(region.message, length);
  return c->send(region.message) && replyIsTrue(region.message);
}

bool Controller::sendRawDisplayData(const std::uint8_t* data, std::uint64_t size) {
  // Null data is accepted only with size 0; an empty region is then sent and memcpy() is skipped.
  if (size > UINT32_MAX - 64 || (data == nullptr && size != 0)) return false;
  DisplayRegion region = allocDisplayRegion(0x10000000, RegionRect{}, std::uint32_t(size));
  if (size != 0) std::memcpy(region.data, data, std::size_t(size));
  return send(region.message);
}

// onDropped calls this after checking that the dropped connection is the one held, so a late drop
// of a replaced connection leaves its successor alone.
void Controller::onConnectionDropped(std::uint64_t) {
  YQ_EMBER_LOG_WARNING("%s: Connection dropped\n", "Controller");
  forgetDeviceState();
  takeConnection().reset();
}

std::string Controller::connectionErrorText() const {
  auto c = connection();
  return c ? c->errorText() : std::string();
}

bool Controller::onServiceMessage(std::uint64_t, Message& message) {
  ControllerListener* l = listener_.load();
  // Without a listener nothing is handled, including pings, state changes and property requests.
  if (message.length() < 4 || !l) return false;
  std::optional<Timestamp> arrival;
  // Taken before the listener runs, so its own running time does not count towards the measured
  // delay.
  if (eventTimingEnabled()) arrival = Timestamp::now();

  const std::uint32_t letters = MessageCode::letters(message.code());
  if (const ItemNotification call = itemNotification(letters)) {
    (l->*call)(message);
    if (arrival) logEventTiming(eventTime(message), *arrival);
    return true;
  }
  // Used by CN and DN only; other cases read the word at 16 for themselves or not at all.
  const bool yes = message.receivedWord(16) == kTrueWord;
  switch (letters) {
    case chars(MessageCode::CN):
      // Stored before the listener is called, so a listener that asks the controller already sees
      // the new state. The same holds for DN.
      claimed_ = yes;
      l->onClaimed(yes);
      return true;
    case chars(MessageCode::DN):
      deviceState_ = yes ? 1 : 0;
      l->onDeviceConnected(yes);
      return true;
    case chars(MessageCode::AtAt): {
      // The sender's two words go back unchanged; the AtHash case below reads such a pair as the
      // start time of a round trip.
      Message answer(24);
      initRequest(answer, MessageCode::AtHash, {message.receivedWord(16), message.receivedWord(20)});
      send(answer);
      return true;
    }
    case chars(MessageCode::AtHash): {
      const std::int64_t roundTrip = Timestamp::now() - eventTime(message);
      YQ_EMBER_LOG_INFO("%s: Ping took %s\n", "Debug", formatDuration(roundTrip, 0, 2).c_str());
      return true;
    }
    case chars(MessageCode::MS):
      l->onMS(message);
      return true;
    case chars(MessageCode::RN):
      // The byte at 28 is optional: a shorter record gives 0, and the listener gets the whole
      // message in both cases.
      l->onRN(message.received(28, 1) ? message.data()[28] : 0, message);
      return true;
    case chars(MessageCode::VNf):
      l->onVNf(message.receivedWord(16), message.receivedWord(20));
      return true;
    case chars(MessageCode::VNu):
      l->onVNu(message.receivedWord(16), std::bit_cast<float>(message.receivedWord(20)));
      return true;
    default:
      if ((letters >> 16) == '#') return handleProperty(letters, message);
      return false;
  }
}

bool Controller::handleProperty(std::uint32_t letters, Message& message) {
  // Writes the reply into the incoming message itself; the offset and size mark which four bytes
  // are the answer.
  auto answer = [&message](std::uint32_t value) {
    message.setWord(20, value);
    message.setReplyOffset(20);
    message.setReplySize(4);
  };
  switch (letters) {
    case chars(MessageCode::HashgQuery):
      answer(debugSelector());
      return true;
    case chars(MessageCode::HashgI): {
      const double threshold = timingThreshold();
      // Truncated toward zero; out-of-range values saturate.
      const double limited = threshold > 0 ? std::min(threshold, double(std::numeric_limits<std::uint32_t>::max())) : 0;
      answer(static_cast<std::uint32_t>(limited));
      return true;
    }
    case chars(MessageCode::HashsQuery):
      // A record too short to carry a new value is left unhandled and the setting stays as it was.
      if (!message.received(20, 4)) return false;
      setDebugSelector(message.word(20));
      return true;
    case chars(MessageCode::HashsI):
      if (!message.received(20, 4)) return false;
      setTimingThreshold(static_cast<double>(message.word(20)));
      return true;
    default:
      return false;
  }
}

}  // namespace YQ::Ember2
