#pragma once
// A simulated MIDI controller on a JACK server: a JACK client of its own with
// ports named like the maker's devices. Its sources send scripted bytes (the
// program's MIDI input devices), its destinations record what reaches them
// (the program's MIDI output devices).
//
// A source sends its script as a MIDI byte stream, as a cable carries it:
// running status, real-time bytes between data bytes and system-exclusive
// messages longer than one JACK event are sent as they are, cut into events
// of at most the given size. A destination keeps every byte in order and
// counts what a MIDI receiver would have to throw away: data bytes without a
// status, 0xF7 outside a system-exclusive message, a system-exclusive
// message cut short by a status byte.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform {

class SimulatedMidiController {
 public:
  struct Config {
    std::string client_name = "Simulated controller";
    std::vector<std::string> sources;       // ports it sends from
    std::vector<std::string> destinations;  // ports it receives on
  };

  // Joins the JACK server the environment names (JACK_DEFAULT_SERVER; never
  // starts one) as a client named `client_name` (the second controller of
  // the process adds " 2", and so on). Null when no server answers or a port
  // cannot be made.
  static std::unique_ptr<SimulatedMidiController> start(const Config& config);
  ~SimulatedMidiController();
  SimulatedMidiController(const SimulatedMidiController&) = delete;
  SimulatedMidiController& operator=(const SimulatedMidiController&) = delete;

  // Queues `bytes` on source `source`; they go out in the next process cycles
  // in events of at most `event_bytes` bytes (0: as large as the port buffer
  // allows), the first event of a script starting at its first byte.
  void send(std::size_t source, const std::vector<std::uint8_t>& bytes, std::size_t event_bytes = 0);
  // Waits until every queued byte has gone out, for as long as the server
  // answers (see server_answers): a server slowed by a busy machine delays
  // the wait, one that is gone ends it (false).
  bool wait_sent();

  // Asks the server for its ports and waits for the answer: true once it
  // answers, false when it has shut this client down or cannot answer.
  bool server_answers();
  // Waits until `done()` holds, asking the server between looks (every
  // `ask_every`): false once the server no longer answers.
  bool wait_while_server_answers(const std::function<bool()>& done,
                                 std::chrono::milliseconds ask_every = std::chrono::seconds(1));

  // Everything destination `destination` has received so far, in order.
  std::vector<std::uint8_t> received(std::size_t destination);
  // Waits until the destination has received at least `count` bytes, for as
  // long as the server answers.
  bool wait_received(std::size_t destination, std::size_t count);
  // Bytes the destination's receiver would have had to throw away.
  std::size_t stray_bytes(std::size_t destination);
  // Events received by the destination (JACK events, not MIDI messages).
  std::size_t events_received(std::size_t destination);

  // Full JACK names ("client:port") of the ports.
  std::string source_name(std::size_t source) const;
  std::string destination_name(std::size_t destination) const;

  struct Impl;

 private:
  explicit SimulatedMidiController(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform
