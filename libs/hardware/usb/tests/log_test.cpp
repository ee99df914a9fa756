/*
 * Drives the log through its calls with the debugger, the event log and the registry replaced by
 * in-memory objects, and compares what arrived where. The statement macros filter by level and
 * channel; a message that passes, or one given straight to logPrintf(), goes to an attached
 * debugger and to the stream of the current level or, without one, to the event source. These
 * settings are process-wide, so the LogTest fixture restores them around a test. The last tests
 * cover the hex dump and the console waits, where a second thread blocks until an event is
 * dispatched.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <thread>

#include "platform/console.hpp"
#include "platform/debugger.hpp"
#include "platform/event_log.hpp"
#include "platform/registry_store.hpp"
#include "yq/ember2/Log.hpp"

namespace YQ::Ember2 {
namespace {

// Puts the log's process-wide settings back to their start values and routes
// the debugger and the event log into memory.
class LogTest : public ::testing::Test {
 protected:
  // The settings are reset before the replacements go in, so the test starts with empty records.
  // The debugger starts as not attached; a test that wants its texts calls set_present(true).
  void SetUp() override {
    reset();
    debugger_ = std::make_shared<platform::CapturingDebugOutput>(false);
    debuggerScope_.emplace(debugger_);
    events_ = std::make_shared<platform::CapturingEventLog>();
    eventScope_.emplace(events_);
  }

  // Clears the settings while the replacements are still installed, so no log stream pointer
  // outlives the test. The scopes then end in the reverse of the order in which they were opened.
  void TearDown() override {
    reset();
    eventScope_.reset();
    debuggerScope_.reset();
  }

  // Level 2, no stream and no channel are the start values that the tests count on.
  static void reset() {
    setLogLevel(2);
    setLogStream(nullptr);
    disableAllLogChannels();
    // Drop any event source: a refused registration leaves none.
    auto refusing = std::make_shared<platform::CapturingEventLog>();
    // Refusal is the aim here, so the false result of setLogEventSource() below is ignored. The
    // scope lasts until the end of this function.
    refusing->set_refuse_registration(true);
    platform::ScopedEventLog scope(refusing);
    setLogEventSource("", false);
  }

  // ASSERT_TRUE leaves only this helper when it fails; the calling test carries on.
  void registerSource() { ASSERT_TRUE(setLogEventSource("DTQ7 Updater", false)); }

  std::shared_ptr<platform::CapturingDebugOutput> debugger_;
  std::shared_ptr<platform::CapturingEventLog> events_;
  // Optional, because a scope takes effect when it is constructed, which has to happen in SetUp()
  // and not together with the fixture.
  std::optional<platform::ScopedDebugOutput> debuggerScope_;
  std::optional<platform::ScopedEventLog> eventScope_;
};

// SetUp() has just run reset(), so this checks the values that reset() restores.
TEST_F(LogTest, StartValues) {
  EXPECT_EQ(logLevel(), 2);
  EXPECT_TRUE(enabledLogChannels().empty());
  for (std::uint8_t level = 0; level <= 4; ++level) EXPECT_EQ(logOutput(level), LogOutput::None);
}

// The filter of the log statements, for every global level, message level
// and channel state: a message is emitted exactly when the rule allows, and
// its arguments are evaluated exactly then.
TEST_F(LogTest, StatementsFilterByLevelAndChannelBeforeEvaluatingArguments) {
  std::ostringstream out;
  int evaluated = 0;
  // Counts its calls and returns the count, so the text ends in "value 1" when the argument was
  // evaluated exactly once.
  auto arg = [&] { return ++evaluated; };
  for (std::uint8_t global = 0; global <= 4; ++global) {
    for (int message = 1; message <= 3; ++message) {
      for (bool enabled : {false, true}) {
        SCOPED_TRACE(testing::Message() << "global " << int(global) << " message " << message << " enabled "
                                        << enabled);
        setLogLevel(global);
        setLogStream(&out);
        disableAllLogChannels();
        if (enabled) enableAllLogChannels();
        out.str("");
        // Cleared for each combination, otherwise the count of an earlier one would show up in the
        // text.
        evaluated = 0;
        switch (message) {
          case 1:
            YQ_EMBER_LOG_INFO("%s: value %d\n", "USBDevice", arg());
            break;
          case 2:
            YQ_EMBER_LOG_WARNING("%s: value %d\n", "USBDevice", arg());
            break;
          case 3:
            YQ_EMBER_LOG_ERROR("%s: value %d\n", "USBDevice", arg());
            break;
        }
        // Information needs a global level of 0 or 1 and an enabled channel. Warnings and errors
        // ignore channels: at global level 2 a warning passes with none enabled, at 3 only the
        // error does, and at 4 nothing.
        const bool expected = message == 1 ? (global <= 1 && enabled) : global <= message;
        EXPECT_EQ(evaluated, expected ? 1 : 0);
        EXPECT_EQ(out.str(), expected ? "USBDevice: value 1\n" : "");
      }
    }
  }
}

// The set starts empty, so even at level 1 the first message is dropped. "Button.Event" is not
// among the channels that enableAllLogChannels() adds, so c is dropped and e passes once the
// channel is enabled by name. The tag may be a std::string as well as a literal.
TEST_F(LogTest, InformationPassesOnlyForEnabledChannels) {
  std::ostringstream out;
  setLogStream(&out);
  setLogLevel(1);
  const std::string dynamicTag = "HIDDevice";
  YQ_EMBER_LOG_INFO("%s: a\n", dynamicTag);  // empty set: dropped
  enableAllLogChannels();
  YQ_EMBER_LOG_INFO("%s: b\n", dynamicTag);
  YQ_EMBER_LOG_INFO("%s: c\n", "Button.Event");
  YQ_EMBER_LOG_INFO("%s: d\n", "usbdevice");  // channels compare byte for byte
  enableLogChannel("Button.Event");
  YQ_EMBER_LOG_INFO("%s: e\n", "Button.Event");
  EXPECT_EQ(out.str(), "HIDDevice: b\nButton.Event: e\n");
}

// The tag serves for the channel test and for the text, yet an expression with side effects must
// run once per statement: two statements, two calls.
TEST_F(LogTest, TagIsEvaluatedOnce) {
  std::ostringstream out;
  setLogStream(&out);
  setLogLevel(0);
  enableAllLogChannels();
  int tagCalls = 0;
  auto tag = [&]() -> std::string {
    ++tagCalls;
    return "Debug";
  };
  YQ_EMBER_LOG_INFO("%s: x\n", tag());
  YQ_EMBER_LOG_WARNING("%s: y\n", tag());
  EXPECT_EQ(tagCalls, 2);
  EXPECT_EQ(out.str(), "Debug: x\nDebug: y\n");
}

// Enabling everything adds ten names to the two enabled by hand, and doing it again adds none,
// hence 12.
TEST_F(LogTest, ChannelSetIsSortedWithoutDuplicates) {
  enableLogChannel("Zeta");
  enableLogChannel("Button.Event");
  enableAllLogChannels();
  enableAllLogChannels();
  const std::vector<std::string> channels = enabledLogChannels();
  EXPECT_TRUE(std::is_sorted(channels.begin(), channels.end()));
  // Finds equal neighbours only, which is enough because the list is sorted.
  EXPECT_EQ(std::adjacent_find(channels.begin(), channels.end()), channels.end());
  EXPECT_EQ(channels.size(), 12u);

  disableLogChannel("Zeta");
  disableLogChannel("Button.Event");
  // The order is by byte value, so "DFUDevice" comes before "Debug": an upper-case F sorts below a
  // lower-case e.
  EXPECT_EQ(enabledLogChannels(),
            (std::vector<std::string>{"DFUDevice", "Debug", "FX2Device", "HIDDevice", "IPC", "MIDIParser",
                                      "Subscription", "USBBulkDevice", "USBDevice", "YQUCDevice"}));
  EXPECT_EQ(enabledLogChannels().back(), "YQUCDevice");

  for (const char* name : kLogChannels) EXPECT_TRUE(logChannelEnabled(name)) << name;
  // Near misses: a prefix, a longer name, another case and a trailing blank. A lookup in the
  // sorted set must compare whole names and cope with places before the first and after the last
  // entry.
  for (const char* name : {"", "A", "USB", "USBDevices", "ZZZ", "debug", "IPC "})
    EXPECT_FALSE(logChannelEnabled(name)) << name;

  disableAllLogChannels();
  for (const char* name : kLogChannels) EXPECT_FALSE(logChannelEnabled(name)) << name;
}

// The return value is the level now in force, so 200 comes back as 4.
TEST_F(LogTest, LevelIsClampedToFour) {
  EXPECT_EQ(setLogLevel(200), 4u);
  EXPECT_EQ(logLevel(), 4);
  EXPECT_EQ(setLogLevel(3), 3u);
  EXPECT_EQ(logLevel(), 3);
}

// There are two outputs: the debug one serves global levels 0 and 1, the default one levels 2 and
// 3.
TEST_F(LogTest, StreamOfTheCurrentLevel) {
  std::ostringstream debugStream, defaultStream;
  setDebugLogOutput(LogOutput::Stream, &debugStream);
  setDefaultLogOutput(LogOutput::Stream, &defaultStream);
  EXPECT_EQ(logOutput(0), LogOutput::Stream);
  EXPECT_EQ(logOutput(9), LogOutput::Stream);

  setLogLevel(1);
  // The global level picks the stream, not the level of the message. logPrintf() does no filtering
  // of its own, so a level 1 message is written even at global level 3.
  logPrintf(3, "%s: at one\n", "Debug");
  setLogLevel(3);
  logPrintf(1, "%s: at three", "Debug");  // no line end is added
  setLogLevel(4);
  logPrintf(3, "%s: silent\n", "Debug");  // level 4 has no stream
  EXPECT_EQ(debugStream.str(), "Debug: at one\n");
  EXPECT_EQ(defaultStream.str(), "Debug: at three");

  setDefaultLogOutput(LogOutput::StandardError, nullptr);
  EXPECT_EQ(logOutput(2), LogOutput::StandardError);
  EXPECT_EQ(logOutput(3), LogOutput::StandardError);
  setDefaultLogOutput(static_cast<LogOutput>(7), &defaultStream);  // unknown kind: no change
  EXPECT_EQ(logOutput(3), LogOutput::StandardError);
  // None switches the output off although a stream is passed with it, and the debug output keeps
  // its own setting.
  setDefaultLogOutput(LogOutput::None, &defaultStream);
  EXPECT_EQ(logOutput(2), LogOutput::None);
  EXPECT_EQ(logOutput(1), LogOutput::Stream);
}

// The first message has no stream and goes to the event log, the second goes to the stream, and
// the debugger gets both; hence two texts but one record.
TEST_F(LogTest, LongMessagesAreCutTo1023CharactersEverywhere) {
  registerSource();
  debugger_->set_present(true);
  const std::string longText(2000, 'x');
  logPrintf(3, "%s: %s", "Debug", longText.c_str());  // no stream: the event log gets it
  std::ostringstream out;
  setLogStream(&out);
  logPrintf(3, "%s: %s", "Debug", longText.c_str());

  // The limit covers the whole formatted text: 7 characters of "Debug: " leave room for 1016 of
  // the 2000 x.
  const std::string expected = ("Debug: " + longText).substr(0, 1023);
  EXPECT_EQ(out.str(), expected);
  ASSERT_EQ(debugger_->texts().size(), 2u);
  EXPECT_EQ(debugger_->texts()[0], expected);
  EXPECT_EQ(debugger_->texts()[1], expected);
  ASSERT_EQ(events_->records().size(), 1u);
  EXPECT_EQ(events_->records()[0].strings, std::vector<std::string>{expected});
}

// Covers the three conditions for a record: a registered source, no stream for the current level,
// and a message that is a warning or an error.
TEST_F(LogTest, EventLogOnlyWithoutStreamAndWithSource) {
  YQ_EMBER_LOG_ERROR("%s: before the source\n", "USBDevice");
  EXPECT_TRUE(events_->records().empty());

  registerSource();
  EXPECT_EQ(logEventSourceName(), "DTQ7 Updater");
  setLogLevel(1);
  enableAllLogChannels();
  // Passes the level and channel filter but still leaves no record, so the next two messages are
  // the only ones counted.
  YQ_EMBER_LOG_INFO("%s: info\n", "USBDevice");
  YQ_EMBER_LOG_WARNING("%s: warning %d\n", "USBDevice", 2);
  YQ_EMBER_LOG_ERROR("%s: error %d\n", "DFUDevice", 3);

  const auto records = events_->records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].source, "DTQ7 Updater");
  EXPECT_EQ(records[0].type, platform::EventType::error);  // warnings too are error events
  // The last digit of the event id follows the level of the message: 2 for a warning, 3 for an
  // error.
  EXPECT_EQ(records[0].event_id, 0xC0000102u);
  EXPECT_EQ(records[0].category, 0);
  EXPECT_EQ(records[0].strings, std::vector<std::string>{"USBDevice: warning 2\n"});
  EXPECT_TRUE(records[0].data.empty());
  EXPECT_EQ(records[1].event_id, 0xC0000103u);
  EXPECT_EQ(records[1].strings, std::vector<std::string>{"DFUDevice: error 3\n"});

  // A stream for the current level keeps messages out of the event log; a
  // stream of another level does not.
  std::ostringstream out;
  // Only the debug output gets a stream. At level 1 the error goes there; at level 2 the default
  // output is still None, so the same kind of message becomes the third record.
  setDebugLogOutput(LogOutput::Stream, &out);
  setLogLevel(1);
  YQ_EMBER_LOG_ERROR("%s: to the stream\n", "USBDevice");
  setLogLevel(2);
  YQ_EMBER_LOG_ERROR("%s: to the event log\n", "USBDevice");
  EXPECT_EQ(out.str(), "USBDevice: to the stream\n");
  ASSERT_EQ(events_->records().size(), 3u);
  EXPECT_EQ(events_->records()[2].strings, std::vector<std::string>{"USBDevice: to the event log\n"});
}

// The name is replaced even when registration fails, and the earlier source is not kept as a
// fallback. logEventSourceName() therefore does not tell whether a source is active.
TEST_F(LogTest, RefusedRegistrationLeavesNoSource) {
  registerSource();
  events_->set_refuse_registration(true);
  EXPECT_FALSE(setLogEventSource("Second", false));
  EXPECT_EQ(logEventSourceName(), "Second");
  YQ_EMBER_LOG_ERROR("%s: lost\n", "USBDevice");
  EXPECT_TRUE(events_->records().empty());
}

// Attachment is looked up for each message, so a debugger that attaches later gets the messages
// from then on. It receives them in addition to the stream, not in its place.
TEST_F(LogTest, DebuggerGetsEveryMessageWhileAttached) {
  setLogLevel(0);
  enableAllLogChannels();
  std::ostringstream out;
  setLogStream(&out);
  YQ_EMBER_LOG_INFO("%s: not watched\n", "IPC");
  debugger_->set_present(true);
  YQ_EMBER_LOG_INFO("%s: watched\n", "IPC");
  YQ_EMBER_LOG_ERROR("%s: watched too\n", "IPC");
  EXPECT_EQ(debugger_->texts(), (std::vector<std::string>{"IPC: watched\n", "IPC: watched too\n"}));
  EXPECT_EQ(out.str(), "IPC: not watched\nIPC: watched\nIPC: watched too\n");
}

TEST_F(LogTest, DefaultsReachOnlyTheDebugger) {
  // The updater's set-up: level 2, no channel, no stream, no source.
  debugger_->set_present(true);
  YQ_EMBER_LOG_INFO("%s: dropped\n", "USBDevice");
  YQ_EMBER_LOG_WARNING("%s: kept\n", "USBDevice");
  // Level 2 drops the information message before the debugger is reached; the warning needs no
  // channel.
  EXPECT_EQ(debugger_->texts(), std::vector<std::string>{"USBDevice: kept\n"});
  EXPECT_TRUE(events_->records().empty());
}

// Four threads write 200 messages each to one stream. A message has a fixed length, with a
// one-digit thread number and a three-digit index, so text mixed into a line shows as a wrong
// length or a wrong start, and lost messages show in the count.
TEST_F(LogTest, ConcurrentMessagesStayWhole) {
  std::ostringstream out;
  setLogStream(&out);
  constexpr int kThreads = 4, kMessages = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < kMessages; ++i) YQ_EMBER_LOG_WARNING("%s: thread %d message %03d\n", "Debug", t, i);
    });
  // The stream may be read only after the threads have ended, since str() is called without the
  // log's own protection.
  for (auto& th : threads) th.join();
  std::istringstream lines(out.str());
  std::string line;
  int count = 0;
  while (std::getline(lines, line)) {
    ++count;
    EXPECT_EQ(line.size(), std::string("Debug: thread 0 message 000").size()) << line;
    EXPECT_EQ(line.rfind("Debug: thread ", 0), 0u) << line;
  }
  EXPECT_EQ(count, kThreads * kMessages);
}

// logPrintf() returns before anything is formatted, so neither the stream nor the debugger sees
// even an empty text.
TEST_F(LogTest, NullFormatIsIgnored) {
  std::ostringstream out;
  setLogStream(&out);
  debugger_->set_present(true);
  logPrintf(3, nullptr);
  EXPECT_EQ(out.str(), "");
  EXPECT_TRUE(debugger_->texts().empty());
}

// --- event-source registration values ---

class EventSourceRegistrationTest : public LogTest {
 protected:
  // Adds an in-memory registry to the base fixture, so that asking for registration values does
  // not touch a real one.
  void SetUp() override {
    LogTest::SetUp();
    store_ = std::make_shared<platform::RegistryStore>();
    storeScope_.emplace(store_);
  }
  // Ends the scope opened last first, then lets the base fixture clean up. The base reset passes
  // false for the registration values and so does not need the store.
  void TearDown() override {
    storeScope_.reset();
    LogTest::TearDown();
  }

  std::shared_ptr<platform::RegistryStore> store_;
  std::optional<platform::ScopedRegistryStore> storeScope_;
};

TEST_F(EventSourceRegistrationTest, WritesTheFiveValues) {
  // The second argument asks for the registry values; the other tests pass false and only register
  // the source.
  ASSERT_TRUE(setLogEventSource("DTQ7 Updater", true));
  platform::RegistryStore::Key key;
  ASSERT_EQ(store_->open_key(platform::RegRoot::local_machine,
                             "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\DTQ7 Updater",
                             platform::RegAccess::read, key),
            platform::win_error::success);
  // The values must name the running executable, which /proc/self/exe links to on Linux.
  const std::string module = std::filesystem::read_symlink("/proc/self/exe").string();
  // Listed in the order of enumeration, since the loop compares by index and not by name.
  const struct {
    const char* name;
    platform::RegValue value;
  } expected[] = {
      {"CategoryCount", platform::RegValue::dword(1)},
      {"CategoryMessageFile", platform::RegValue::string(module, platform::RegType::expand_sz)},
      {"EventMessageFile", platform::RegValue::string(module, platform::RegType::expand_sz)},
      {"TypesSupported", platform::RegValue::dword(4)},
      {"MsgDefVersion", platform::RegValue::dword(1)},
  };
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    std::string name;
    platform::RegValue value;
    ASSERT_EQ(store_->enum_value(key, i, name, &value), platform::win_error::success);
    EXPECT_EQ(name, expected[i].name);
    EXPECT_EQ(value, expected[i].value) << name;
  }
  std::string name;
  // Index 5 lies one past the last value, which proves that nothing beyond the five was written.
  EXPECT_EQ(store_->enum_value(key, 5, name), platform::win_error::no_more_items);
}

// One result covers two steps, so false may also mean that only the values could not be written
// while the source works.
TEST_F(EventSourceRegistrationTest, FailsWhenTheMachineRootIsReadOnly) {
  store_->set_read_only(platform::RegRoot::local_machine, true);
  EXPECT_FALSE(setLogEventSource("DTQ7 Updater", true));
  // The source itself is registered and reports.
  YQ_EMBER_LOG_ERROR("%s: still reported\n", "USBDevice");
  EXPECT_EQ(events_->records().size(), 1u);
}

// The reverse case: the values are there although the call failed, so a false result does not mean
// that the registry is unchanged.
TEST_F(EventSourceRegistrationTest, FailsWhenTheSourceIsRefusedEvenIfValuesWereWritten) {
  events_->set_refuse_registration(true);
  EXPECT_FALSE(setLogEventSource("DTQ7 Updater", true));
  platform::RegistryStore::Key key;
  EXPECT_EQ(store_->open_key(platform::RegRoot::local_machine,
                             "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\DTQ7 Updater",
                             platform::RegAccess::read, key),
            platform::win_error::success);
}

// --- hexadecimal dump ---

TEST(HexDump, SixteenBytesToALine) {
  std::vector<unsigned char> bytes(17);
  // Multiples of 15 give distinct bytes, and the largest, 16 * 15 = 240 or 0xf0, still fits.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(i * 15);
  std::ostringstream out;
  writeHexDump(out, std::vector<unsigned char>(bytes.begin(), bytes.begin() + 16));
  // A full line ends without a trailing blank, and the dump adds one more newline at its end, so
  // exactly 16 bytes give two.
  EXPECT_EQ(out.str(), "0x00 0x0f 0x1e 0x2d 0x3c 0x4b 0x5a 0x69 0x78 0x87 0x96 0xa5 0xb4 0xc3 0xd2 0xe1\n\n");
  out.str("");
  writeHexDump(out, bytes);
  // The 17th byte starts a second line; being short, it keeps the blank after its last value.
  EXPECT_EQ(out.str(), "0x00 0x0f 0x1e 0x2d 0x3c 0x4b 0x5a 0x69 0x78 0x87 0x96 0xa5 0xb4 0xc3 0xd2 0xe1\n0xf0 \n");
}

TEST(HexDump, EmptyInputAndStreamStateAfterwards) {
  std::ostringstream out;
  writeHexDump(out, std::vector<unsigned char>{});
  EXPECT_EQ(out.str(), "\n");
  out.str("");
  const unsigned char one = 0xAB;
  // The dump returns its stream, and what follows prints in decimal and padded with blanks: 255
  // and not ff, 7 in a width of 4 and not 0007.
  writeHexDump(out, &one, 1) << 255 << std::setw(4) << 7;
  EXPECT_EQ(out.str(), "0xab \n255   7");  // decimal again, fill ' '
  out.str("");
  // A null pointer gives the same single newline as an empty input, whatever the length says.
  writeHexDump(out, nullptr, 5);
  EXPECT_EQ(out.str(), "\n");
}

// --- console helpers ---

// Sends console events until a handler takes one (the helper on the other
// thread may not have started waiting yet).
void sendUntilTaken(std::uint32_t type) {
  while (!platform::dispatch_console_ctrl_event(type)) std::this_thread::yield();
}

// The event is sent until the waiting thread's handler takes it, so the order in which the threads
// start does not matter. join() has to come after that, because the wait ends only with an event.
TEST(ConsoleHelpers, BreakEndsTheWait) {
  for (std::uint32_t type : {platform::ctrl_c_event, platform::ctrl_break_event, platform::ctrl_close_event}) {
    // Starts as false, so true can come only from the waiting thread.
    std::atomic<bool> result{false};
    std::thread waiter([&] { result = waitForConsoleBreak(); });
    sendUntilTaken(type);
    waiter.join();
    EXPECT_TRUE(result);
  }
  // No wait in progress: the event passes on untaken.
  EXPECT_FALSE(platform::dispatch_console_ctrl_event(platform::ctrl_c_event));
}

TEST(ConsoleHelpers, MessageLoopEndsOnBreakButNotOnLogoff) {
  // Starts at a value other than the expected 0, so the final check proves that the loop itself
  // returned it.
  std::atomic<int> result{-5};
  std::atomic<bool> done{false};
  std::thread loop([&] {
    result = runConsoleMessageLoop();
    done = true;
  });
  // Logoff and shutdown are not the loop's business.
  EXPECT_FALSE(platform::dispatch_console_ctrl_event(platform::ctrl_logoff_event));
  // Returns once the loop's handler has taken the event, after which join() can wait for the loop
  // to end.
  sendUntilTaken(platform::ctrl_break_event);
  loop.join();
  EXPECT_TRUE(done);
  EXPECT_EQ(result, 0);
}

}  // namespace
}  // namespace YQ::Ember2
