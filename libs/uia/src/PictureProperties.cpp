/*
 * Keeps a picture's descriptive values (alpha flag, frame layout, frame count, insets) and moves
 * them to and from a stream. Each setter stores its value first and then calls
 * propertiesChanged(), whose body here is empty. read() and write() go through the fields in the
 * same order with no tags between them, so a change to one needs the matching change in the other.
 */
#include "yq/uia/PictureProperties.hpp"

#include "yq/gp/storage/IStorage.hpp"
#include "yq/gp/storage/Stream.hpp"

namespace YQ::UIA {

PictureProperties::~PictureProperties() = default;

void PictureProperties::setHasAlpha(bool flag) {
  m_hasAlpha = static_cast<std::uint8_t>(flag);
  propertiesChanged();
}

void PictureProperties::setFramesHorizontal(bool flag) {
  // false is stored as 1 and true as 2; other layout values come in through setFrameLayout(),
  // read() or copyPropertiesFrom().
  m_frameLayout = static_cast<std::uint32_t>(flag) + 1;
  propertiesChanged();
}

void PictureProperties::setFrameLayout(std::uint32_t layout) {
  m_frameLayout = layout;
  propertiesChanged();
}

void PictureProperties::setFrameCount(std::uint32_t count) {
  m_frameCount = count;
  propertiesChanged();
}

void PictureProperties::setVerticalInsets(bool flag) {
  // Clearing masks with the other flag, so the horizontal setting survives while bits outside it
  // are dropped; setting keeps the bits already there.
  m_insetFlags = flag ? (m_insetFlags | VerticalInsetsFlag) : (m_insetFlags & HorizontalInsetsFlag);
  propertiesChanged();
}

void PictureProperties::setHorizontalInsets(bool flag) {
  m_insetFlags = flag ? (m_insetFlags | HorizontalInsetsFlag) : (m_insetFlags & VerticalInsetsFlag);
  propertiesChanged();
}

void PictureProperties::setTopInset(std::int32_t v) {
  m_topInset = v;
  propertiesChanged();
}

void PictureProperties::setBottomInset(std::int32_t v) {
  m_bottomInset = v;
  propertiesChanged();
}

void PictureProperties::setLeftInset(std::int32_t v) {
  m_leftInset = v;
  propertiesChanged();
}

void PictureProperties::setRightInset(std::int32_t v) {
  m_rightInset = v;
  propertiesChanged();
}

void PictureProperties::propertiesChanged() {}

bool PictureProperties::read(YQ::GP::Stream& stream) {
  YQ::GP::IStorage* storage = stream.storage();
  if (storage == nullptr) return false;
  stream.readUInt32();  // the version: any value is read the same way
  const std::uint8_t hasAlpha = stream.readBool();
  const std::uint32_t frameLayout = stream.readUInt32();
  const std::uint32_t frameCount = stream.readUInt32();
  const std::uint32_t insetFlags = stream.readUInt32();
  const std::int32_t top = stream.readInt32();
  const std::int32_t bottom = stream.readInt32();
  const std::int32_t left = stream.readInt32();
  const std::int32_t right = stream.readInt32();
  // A short read leaves the storage failed (and every later read too).
  const int state = storage->state();
  // One check covers the whole run of reads. The values are still in locals here, so a false
  // return leaves the members as they were and propertiesChanged() uncalled.
  if (state == YQ::GP::StorageFailed || state == YQ::GP::StorageClosed) return false;
  m_hasAlpha = hasAlpha;
  m_frameLayout = frameLayout;
  m_frameCount = frameCount;
  m_insetFlags = insetFlags;
  m_topInset = top;
  m_bottomInset = bottom;
  m_leftInset = left;
  m_rightInset = right;
  propertiesChanged();
  return true;
}

bool PictureProperties::write(YQ::GP::Stream& stream) const {
  // Fills the version slot, which read() consumes without looking at its value.
  stream.writeUInt32(1);
  stream.write(&m_hasAlpha, 1);  // the stored byte, unchanged
  stream.writeUInt32(m_frameLayout);
  stream.writeUInt32(m_frameCount);
  stream.writeUInt32(m_insetFlags);
  stream.writeInt32(m_topInset);
  stream.writeInt32(m_bottomInset);
  stream.writeInt32(m_leftInset);
  stream.writeInt32(m_rightInset);
  return true;
}

// Assigns the members directly, so propertiesChanged() is not called on the target, unlike with
// the setters or read().
void PictureProperties::copyPropertiesFrom(const PictureProperties& other) noexcept {
  m_hasAlpha = other.m_hasAlpha;
  m_frameLayout = other.m_frameLayout;
  m_frameCount = other.m_frameCount;
  m_insetFlags = other.m_insetFlags;
  m_topInset = other.m_topInset;
  m_bottomInset = other.m_bottomInset;
  m_leftInset = other.m_leftInset;
  m_rightInset = other.m_rightInset;
}

}  // namespace YQ::UIA
