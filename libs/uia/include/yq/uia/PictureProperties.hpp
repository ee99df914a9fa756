#pragma once
// The metadata of a picture: whether its pixels carry transparency, how it is
// cut into film-strip frames, and the nine-slice insets.
//
// Every setter stores its value unchecked and then calls propertiesChanged
// (an empty hook here). The properties record written and read through a
// typed stream is 33 bytes in the stream's byte order: u32 version (1 when
// written, any value read), u8 hasAlpha, u32 frameLayout, u32 frameCount,
// u32 insetFlags, i32 top, bottom, left and right insets.
#include <cstdint>

namespace YQ::GP {
class Stream;
}

namespace YQ::UIA {

class PictureProperties {
 public:
  static constexpr std::uint32_t VerticalLayout = 1;
  static constexpr std::uint32_t HorizontalLayout = 2;
  // insetFlags: top and bottom insets apply (bit 0), left and right (bit 1).
  static constexpr std::uint32_t VerticalInsetsFlag = 1;
  static constexpr std::uint32_t HorizontalInsetsFlag = 2;
  static constexpr std::uint32_t RecordSize = 33;

  PictureProperties() = default;
  virtual ~PictureProperties();

  // The flag byte as given (a bool's byte: 0 or 1).
  virtual void setHasAlpha(bool flag);
  // frameLayout = flag + 1.
  virtual void setFramesHorizontal(bool flag);
  virtual void setFrameLayout(std::uint32_t layout);
  virtual void setFrameCount(std::uint32_t count);
  // true sets bit 0 of insetFlags; false keeps bit 1 alone.
  virtual void setVerticalInsets(bool flag);
  // true sets bit 1; false keeps bit 0 alone.
  virtual void setHorizontalInsets(bool flag);
  virtual void setTopInset(std::int32_t v);
  virtual void setBottomInset(std::int32_t v);
  virtual void setLeftInset(std::int32_t v);
  virtual void setRightInset(std::int32_t v);
  // Reads the 33-byte record. False, with nothing changed, when the stream
  // has no storage or fewer than 33 bytes arrived; else stores the fields
  // directly, calls propertiesChanged once and returns true.
  virtual bool read(YQ::GP::Stream& stream);
  // Writes the 33-byte record; true.
  virtual bool write(YQ::GP::Stream& stream) const;
  virtual void propertiesChanged();

  std::uint8_t hasAlpha() const noexcept { return m_hasAlpha; }
  std::uint32_t frameLayout() const noexcept { return m_frameLayout; }
  std::uint32_t frameCount() const noexcept { return m_frameCount; }
  std::uint32_t insetFlags() const noexcept { return m_insetFlags; }
  std::int32_t topInset() const noexcept { return m_topInset; }
  std::int32_t bottomInset() const noexcept { return m_bottomInset; }
  std::int32_t leftInset() const noexcept { return m_leftInset; }
  std::int32_t rightInset() const noexcept { return m_rightInset; }

 protected:
  // Copies the eight fields directly (no setters, no hook).
  void copyPropertiesFrom(const PictureProperties& other) noexcept;

 private:
  std::uint8_t m_hasAlpha = 0;
  std::uint32_t m_frameLayout = VerticalLayout;
  std::uint32_t m_frameCount = 0;
  std::uint32_t m_insetFlags = 0;
  std::int32_t m_topInset = 0;
  std::int32_t m_bottomInset = 0;
  std::int32_t m_leftInset = 0;
  std::int32_t m_rightInset = 0;
};

}  // namespace YQ::UIA
