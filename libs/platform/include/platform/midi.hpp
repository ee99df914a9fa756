#pragma once
// MIDI devices as the Windows multimedia MIDI functions see them: numbered
// input and output devices with product names, handles opened with a callback
// function, input buffers that the application prepares and adds, short and
// long (system-exclusive) output messages.
//
// Here the devices are the MIDI ports of the other clients of a JACK server
// (the one JACK_DEFAULT_SERVER names, or the default one; a server is never
// started by this layer). An input device is a JACK port that sends MIDI (a
// JACK output port), an output device a JACK port that receives MIDI; both
// are numbered in JACK's port order and named by the port's short name. The
// layer's own JACK client ("yq-midi...") and its ports are never devices.
// Without a running server there are no devices.
//
// Incoming MIDI crosses from JACK's process callback through a lock-free ring
// buffer to the handle's callback thread, which reads it as a MIDI byte
// stream: short messages (running status expanded) come as `data` messages,
// system-exclusive bytes fill the added buffers in order (a long message is
// spread over as many as it needs; a buffer comes back when it is full or the
// message ends) and come back as `long_data`. Outgoing messages cross to the
// process callback through another ring; a long message is returned with
// `done` once its last byte is in JACK's port buffer. Every callback of a
// handle runs on that handle's callback thread, and none runs after the
// handle's close has returned.
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// MMRESULT values.
using MidiResult = std::uint32_t;

namespace midi_error {
inline constexpr MidiResult success = 0;             // MMSYSERR_NOERROR
inline constexpr MidiResult error = 1;               // MMSYSERR_ERROR
inline constexpr MidiResult bad_device_id = 2;       // MMSYSERR_BADDEVICEID
inline constexpr MidiResult invalid_handle = 5;      // MMSYSERR_INVALHANDLE
inline constexpr MidiResult no_driver = 6;           // MMSYSERR_NODRIVER: the server has gone
inline constexpr MidiResult no_memory = 7;           // MMSYSERR_NOMEM
inline constexpr MidiResult invalid_parameter = 11;  // MMSYSERR_INVALPARAM
inline constexpr MidiResult unprepared = 64;         // MIDIERR_UNPREPARED: header not prepared
inline constexpr MidiResult still_playing = 65;      // MIDIERR_STILLPLAYING: header or handle still has buffers queued
inline constexpr MidiResult not_ready = 67;          // MIDIERR_NOTREADY: output cannot take more now
}  // namespace midi_error

// Messages to the callback functions.
namespace midi_message {
inline constexpr std::uint32_t input_open = 0x3C1;    // MIM_OPEN
inline constexpr std::uint32_t input_close = 0x3C2;   // MIM_CLOSE
inline constexpr std::uint32_t data = 0x3C3;          // MIM_DATA: param1 the message word, param2 ms since start
inline constexpr std::uint32_t long_data = 0x3C4;     // MIM_LONGDATA: param1 the MidiHeader*, param2 ms since start
inline constexpr std::uint32_t output_open = 0x3C7;   // MOM_OPEN
inline constexpr std::uint32_t output_close = 0x3C8;  // MOM_CLOSE
inline constexpr std::uint32_t done = 0x3C9;          // MOM_DONE: param1 the MidiHeader*
}  // namespace midi_message

// MIDIHDR flags.
namespace midi_header_flag {
inline constexpr std::uint32_t done = 0x1;      // MHDR_DONE
inline constexpr std::uint32_t prepared = 0x2;  // MHDR_PREPARED
inline constexpr std::uint32_t in_queue = 0x4;  // MHDR_INQUEUE
}  // namespace midi_header_flag

// MIDIHDR: a buffer of the application. The layer writes `bytes_recorded`
// (input) and `flags`; the buffer must stay valid while it is queued.
struct MidiHeader {
  std::uint8_t* data = nullptr;      // lpData
  std::uint32_t buffer_length = 0;   // dwBufferLength
  std::uint32_t bytes_recorded = 0;  // dwBytesRecorded
  std::uintptr_t user = 0;           // dwUser
  std::uint32_t flags = 0;           // dwFlags
};

// The part of MIDIINCAPSW / MIDIOUTCAPSW that this layer fills.
struct MidiInCaps {
  std::u16string product_name;  // szPname
};
struct MidiOutCaps {
  std::u16string product_name;
};

struct MidiIn;
struct MidiOut;
using MidiInHandle = MidiIn*;    // HMIDIIN
using MidiOutHandle = MidiOut*;  // HMIDIOUT

// CALLBACK_FUNCTION callbacks: handle, message, the instance value given to
// open, and the message's two parameters.
using MidiInProc = void (*)(MidiInHandle, std::uint32_t message, std::uintptr_t instance, std::uintptr_t param1,
                            std::uintptr_t param2);
using MidiOutProc = void (*)(MidiOutHandle, std::uint32_t message, std::uintptr_t instance, std::uintptr_t param1,
                             std::uintptr_t param2);

// Whether a JACK server answers (the one the environment names).
bool midi_server_running();
// Closes the layer's connection to the server once no open handle uses it;
// the next call that needs the server connects again. For a program that
// stops the server itself.
void midi_release_server();

// midiInGetNumDevs, midiInGetDevCapsW (bad_device_id for a number that is
// not a device now).
std::uint32_t midi_in_get_num_devs();
MidiResult midi_in_get_dev_caps(std::uint32_t device, MidiInCaps& caps);

// midiInOpen with CALLBACK_FUNCTION. Returns once the device's port is
// connected to the handle; input is delivered after midi_in_start. The
// callback receives input_open before anything else.
MidiResult midi_in_open(MidiInHandle* handle, std::uint32_t device, MidiInProc callback, std::uintptr_t instance);
// midiInPrepareHeader: invalid_parameter for a header without data.
MidiResult midi_in_prepare_header(MidiInHandle handle, MidiHeader* header);
// midiInUnprepareHeader: still_playing while the header is queued.
MidiResult midi_in_unprepare_header(MidiInHandle handle, MidiHeader* header);
// midiInAddBuffer: unprepared for a header that is not prepared,
// still_playing for one that is queued already.
MidiResult midi_in_add_buffer(MidiInHandle handle, MidiHeader* header);
// midiInStart, midiInStop (a buffer holding part of a message comes back with
// what it holds; the others stay queued).
MidiResult midi_in_start(MidiInHandle handle);
MidiResult midi_in_stop(MidiInHandle handle);
// midiInReset: stops input and returns every queued buffer, empty, before it
// returns.
MidiResult midi_in_reset(MidiInHandle handle);
// midiInClose: still_playing while buffers are queued. The callback receives
// input_close last.
MidiResult midi_in_close(MidiInHandle handle);
// For tests of the callers' failure paths: the next `count` calls of
// midi_in_close fail with `error` and leave their handle open (its callback
// may still be called).
void midi_in_close_fails(MidiResult error, unsigned count = 1);
// The handles whose close midi_in_close_fails refused since the last call,
// in order: still open, for the test to close once it is done with them.
std::vector<MidiInHandle> take_refused_midi_in_closes();

std::uint32_t midi_out_get_num_devs();
MidiResult midi_out_get_dev_caps(std::uint32_t device, MidiOutCaps& caps);
// midiOutOpen with CALLBACK_FUNCTION; returns once the handle's port is
// connected to the device's.
MidiResult midi_out_open(MidiOutHandle* handle, std::uint32_t device, MidiOutProc callback, std::uintptr_t instance);
// midiOutShortMsg: status | data1 << 8 | data2 << 16; a first byte below 0x80
// continues the running status of the last channel message. 0xF0 and 0xF7
// are refused (invalid_parameter): system-exclusive goes as a long message.
MidiResult midi_out_short_msg(MidiOutHandle handle, std::uint32_t message);
MidiResult midi_out_prepare_header(MidiOutHandle handle, MidiHeader* header);
MidiResult midi_out_unprepare_header(MidiOutHandle handle, MidiHeader* header);
// midiOutLongMsg: sends buffer_length bytes from data; the header comes back
// with `done` once they are sent.
MidiResult midi_out_long_msg(MidiOutHandle handle, MidiHeader* header);
// midiOutReset: drops what has not gone out yet and returns every pending
// long-message header (with `done`) before it returns.
MidiResult midi_out_reset(MidiOutHandle handle);
// midiOutClose: still_playing while long messages are pending.
MidiResult midi_out_close(MidiOutHandle handle);

}  // namespace platform
