/*
 * Builds the constants that tell a receiver what the word at offset 12 of a record asks for, and
 * takes such a word apart again. make() packs each constant at compile time with version 3; older
 * peers are served by changing the top byte to 2, which leaves the characters as they are. That is
 * why dispatching code compares letters() of both sides and reads version() only to choose between
 * narrow and UTF-16 text. The groups below tell which record layout a code goes with and where its
 * answer lands.
 */
#pragma once
// Codes of the messages exchanged with the maker's hardware service: the
// version in bits 24 to 31 over two or three ASCII characters, the first
// character in bits 16 to 23 ('SgV' version 3 is 0x03536756, 'DI' is
// 0x03444900). Receivers compare the characters (letters()) and look at the
// version separately. Names spell '@' as At, '#' as Hash, '-' as Minus, '+'
// as Plus and '?' as Query.
#include <cstdint>

namespace YQ::Ember2::MessageCode {

// Each character passes through uint8_t first, because a char may be signed and a negative one
// would spread ones over the higher bytes. An omitted third character leaves the low byte 0:
// make('M', 'S') gives 0x034D5300, and with version 2 it would be 0x024D5300.
constexpr std::uint32_t make(char c1, char c2, char c3 = 0, std::uint8_t version = 3) {
  return std::uint32_t(version) << 24 | std::uint32_t(std::uint8_t(c1)) << 16 | std::uint32_t(std::uint8_t(c2)) << 8 |
         std::uint32_t(std::uint8_t(c3));
}
// The result has version 0, so it is for comparing with other letters() results, not with a full
// code: letters(Du) is 0x00447500, Du itself 0x03447500.
constexpr std::uint32_t letters(std::uint32_t code) { return code & 0x00FFFFFF; }
// Needs the full code: after letters() the top byte is 0, which the tests for versions below 3
// would take for an old peer.
constexpr std::uint8_t version(std::uint32_t code) { return std::uint8_t(code >> 24); }

// Connection control.
inline constexpr std::uint32_t SgV = make('S', 'g', 'V');
inline constexpr std::uint32_t DI = make('D', 'I');
// Du requests carry three words and no text, so for a service below protocol level 3 changing the
// version is enough; DI requests also need their text widened.
inline constexpr std::uint32_t Du = make('D', 'u');
inline constexpr std::uint32_t DC = make('D', 'C');
// Carries the name of the notification port to the other side, which opens it and answers with a
// truth word at 16.
inline constexpr std::uint32_t AtC = make('@', 'C');
// Sent right before the ports are closed; it waits for no answer.
inline constexpr std::uint32_t DMinus = make('D', '-');
inline constexpr std::uint32_t AtAt = make('@', '@');
inline constexpr std::uint32_t AtHash = make('@', '#');

// Requests of controllers and drivers: no payload, no answer.
inline constexpr std::uint32_t CMinus = make('C', '-');
inline constexpr std::uint32_t DqC = make('D', 'q', 'C');
// One word, no answer.
inline constexpr std::uint32_t DsAt = make('D', 's', '@');
inline constexpr std::uint32_t eq0 = make('e', 'q', '0');
inline constexpr std::uint32_t Ist = make('I', 's', 't');
// Differs from Ist only in the case of the last character (0x497354 against 0x497374), so codes
// must be compared with their case.
inline constexpr std::uint32_t IsT = make('I', 's', 'T');
inline constexpr std::uint32_t CsHash = make('C', 's', '#');
inline constexpr std::uint32_t CC = make('C', 'C');
inline constexpr std::uint32_t Mu = make('M', 'u');
inline constexpr std::uint32_t pr = make('p', 'r');
inline constexpr std::uint32_t pX = make('p', 'X');
inline constexpr std::uint32_t jX = make('j', 'X');
inline constexpr std::uint32_t ksV = make('k', 's', 'V');
// Two words, no answer.
inline constexpr std::uint32_t Vsu = make('V', 's', 'u');
inline constexpr std::uint32_t Vsf = make('V', 's', 'f');
inline constexpr std::uint32_t DsM = make('D', 's', 'M');
inline constexpr std::uint32_t DsL = make('D', 's', 'L');
inline constexpr std::uint32_t Dss = make('D', 's', 's');
inline constexpr std::uint32_t dsB = make('d', 's', 'B');
inline constexpr std::uint32_t dsC = make('d', 's', 'C');
inline constexpr std::uint32_t dsI = make('d', 's', 'I');
inline constexpr std::uint32_t dsV = make('d', 's', 'V');
inline constexpr std::uint32_t psO = make('p', 's', 'O');
inline constexpr std::uint32_t osO = make('o', 's', 'O');
inline constexpr std::uint32_t jsO = make('j', 's', 'O');
inline constexpr std::uint32_t jsA = make('j', 's', 'A');
inline constexpr std::uint32_t jsC = make('j', 's', 'C');
inline constexpr std::uint32_t jsL = make('j', 's', 'L');
inline constexpr std::uint32_t jsM = make('j', 's', 'M');
inline constexpr std::uint32_t jsS = make('j', 's', 'S');
inline constexpr std::uint32_t jsT = make('j', 's', 'T');
inline constexpr std::uint32_t jse = make('j', 's', 'e');
inline constexpr std::uint32_t jsm = make('j', 's', 'm');
inline constexpr std::uint32_t jsp = make('j', 's', 'p');
inline constexpr std::uint32_t jsr = make('j', 's', 'r');
inline constexpr std::uint32_t jss = make('j', 's', 's');
inline constexpr std::uint32_t jst = make('j', 's', 't');
inline constexpr std::uint32_t jsx = make('j', 's', 'x');
inline constexpr std::uint32_t psS = make('p', 's', 'S');
inline constexpr std::uint32_t pst = make('p', 's', 't');
// No payload, a word answered at 16.
inline constexpr std::uint32_t DgC = make('D', 'g', 'C');
inline constexpr std::uint32_t CgR = make('C', 'g', 'R');
inline constexpr std::uint32_t CgF = make('C', 'g', 'F');
inline constexpr std::uint32_t IgI = make('I', 'g', 'I');
inline constexpr std::uint32_t CgHash = make('C', 'g', '#');
inline constexpr std::uint32_t IgT = make('I', 'g', 'T');
inline constexpr std::uint32_t Igt = make('I', 'g', 't');
// One word, a word answered at 20.
inline constexpr std::uint32_t Vgu = make('V', 'g', 'u');
// The answer lands behind the request's own word at 16, which thus stays readable in the record.
inline constexpr std::uint32_t Vgf = make('V', 'g', 'f');
inline constexpr std::uint32_t DgL = make('D', 'g', 'L');
inline constexpr std::uint32_t Dgs = make('D', 'g', 's');
inline constexpr std::uint32_t dgB = make('d', 'g', 'B');
inline constexpr std::uint32_t dgC = make('d', 'g', 'C');
inline constexpr std::uint32_t dgI = make('d', 'g', 'I');
inline constexpr std::uint32_t jgO = make('j', 'g', 'O');
inline constexpr std::uint32_t pgS = make('p', 'g', 'S');
inline constexpr std::uint32_t pgt = make('p', 'g', 't');
// Text queries.
inline constexpr std::uint32_t DgD = make('D', 'g', 'D');
inline constexpr std::uint32_t CgS = make('C', 'g', 'S');
// After a downgrade to version 2, IPCConnection::send turns this query's UTF-16 answer back into
// narrow text.
inline constexpr std::uint32_t cgN = make('c', 'g', 'N');
// Short text, no answer.
inline constexpr std::uint32_t IsN = make('I', 's', 'N');
// Own layouts.
inline constexpr std::uint32_t MS = make('M', 'S');
inline constexpr std::uint32_t lu = make('l', 'u');
inline constexpr std::uint32_t dsD = make('d', 's', 'D');
inline constexpr std::uint32_t psC = make('p', 's', 'C');
inline constexpr std::uint32_t tsC = make('t', 's', 'C');

// Notifications from the service to a controller.
inline constexpr std::uint32_t sN = make('s', 'N');
inline constexpr std::uint32_t pN = make('p', 'N');
inline constexpr std::uint32_t eN = make('e', 'N');
inline constexpr std::uint32_t wN = make('w', 'N');
inline constexpr std::uint32_t jN = make('j', 'N');
inline constexpr std::uint32_t PN = make('P', 'N');
inline constexpr std::uint32_t tN = make('t', 'N');
inline constexpr std::uint32_t RN = make('R', 'N');
inline constexpr std::uint32_t VNu = make('V', 'N', 'u');
inline constexpr std::uint32_t VNf = make('V', 'N', 'f');
inline constexpr std::uint32_t DN = make('D', 'N');
inline constexpr std::uint32_t CN = make('C', 'N');
inline constexpr std::uint32_t HashgQuery = make('#', 'g', '?');
inline constexpr std::uint32_t HashgI = make('#', 'g', 'I');
inline constexpr std::uint32_t HashsQuery = make('#', 's', '?');
inline constexpr std::uint32_t HashsI = make('#', 's', 'I');
// Notifications to a subscription.
inline constexpr std::uint32_t DNPlus = make('D', 'N', '+');
// Subscription::handleRequest accepts just this code and DNPlus; for a version 2 peer
// ServiceConnection::send rebuilds both with UTF-16 text.
inline constexpr std::uint32_t DNMinus = make('D', 'N', '-');

}  // namespace YQ::Ember2::MessageCode
