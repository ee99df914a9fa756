/*
 * Loads font files from resources, streams or memory and ties each font to render caches shared
 * through the text engine. Every load path ends in loadBytes, which records the font's identity
 * and files its first cache under scale 1. A later change of scale asks the engine for another
 * cache by that same identity, and measurements use the cache filed under the current scale.
 */
#include "yq/uia/Font.hpp"

#include <cmath>
#include <utility>

#include "yq/gp/storage/IStorage.hpp"
#include "yq/gp/storage/ResourceStorage.hpp"
#include "yq/gp/storage/Stream.hpp"

namespace YQ::UIA {

namespace {

// A non-zero resource number wins and the name is then ignored, so fonts with the same number
// share one font file whatever their names.
FontId fontIdOf(std::int32_t resourceId, const std::string& name) {
  if (resourceId != 0) return FontId{std::in_place_index<0>, resourceId};
  return FontId{std::in_place_index<1>, name};
}

}  // namespace

// Reads the whole storage from its start, wherever the stream stood, and does not restore the
// position. An empty storage gives an empty vector; no storage, a negative size or a short read
// gives nullopt.
std::optional<std::vector<std::uint8_t>> readStreamBytes(YQ::GP::Stream& stream) {
  YQ::GP::IStorage* storage = stream.storage();
  if (storage == nullptr) return std::nullopt;
  storage->seek(0, YQ::GP::SeekFromEnd);
  const std::int64_t size = storage->tell();
  if (size < 0) return std::nullopt;
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  storage->seek(0, YQ::GP::SeekFromBeginning);
  const std::uint64_t read = bytes.empty() ? 0 : storage->read(bytes.data(), bytes.size());
  if (read != bytes.size()) return std::nullopt;
  return bytes;
}

Font::Font(const FontDescriptor& descriptor) { loadFromResource(descriptor); }

Font::Font(YQ::GP::Stream& stream, const FontDescriptor& descriptor) { loadFromStream(stream, descriptor); }

Font::Font(std::vector<std::uint8_t> bytes, const FontDescriptor& descriptor) {
  loadFromData(std::move(bytes), descriptor);
}

bool Font::loadFromResource(const FontDescriptor& descriptor) {
  // Number 0 marks a font known by name, so there is no resource to open.
  if (loaded() || descriptor.resourceId == 0) return false;
  std::optional<std::vector<std::uint8_t>> bytes;
  if (auto stream = YQ::GP::openResourceStream(descriptor.resourceId, "TTFd", 1)) bytes = readStreamBytes(*stream);
  return bytes ? loadBytes(descriptor, std::move(*bytes)) : false;
}

bool Font::loadFromStream(YQ::GP::Stream& stream, const FontDescriptor& descriptor) {
  // Checked before reading, so a refused load leaves the stream's position alone.
  if (loaded()) return false;
  auto bytes = readStreamBytes(stream);
  return bytes ? loadBytes(descriptor, std::move(*bytes)) : false;
}

bool Font::loadFromData(std::vector<std::uint8_t> bytes, const FontDescriptor& descriptor) {
  if (loaded()) {
    std::vector<std::uint8_t>().swap(bytes);
    return false;
  }
  return loadBytes(descriptor, std::move(bytes));
}

bool Font::loadBytes(const FontDescriptor& descriptor, std::vector<std::uint8_t> bytes) {
  // Without an engine the load fails before any field changes.
  if (descriptor.engine == nullptr) return false;
  m_engine = descriptor.engine;
  m_resourceId = descriptor.resourceId;
  m_name = descriptor.name;
  m_pixelSize = descriptor.pixelSize;
  m_underline = (descriptor.flags & FontDescriptor::Underline) != 0;
  m_hinted = (descriptor.flags & FontDescriptor::Hinted) != 0;
  // If the engine already knows this id, it drops these bytes and uses the file it holds.
  auto cache = m_engine->acquireRenderCache(
      fontIdOf(m_resourceId, m_name), RenderKey{m_pixelSize, static_cast<std::uint8_t>(m_hinted)}, std::move(bytes));
  return addRenderCache(1.0f, std::move(cache));
}

bool Font::addRenderCache(float scale, std::shared_ptr<DETAIL::FTRenderCache> cache) {
  if (!cache || std::isnan(scale)) return false;
  // A cache already filed under this scale stays, and the result is still true.
  m_renderCaches.try_emplace(scale, std::move(cache));
  return true;
}

void Font::setScale(float scale) {
  // NaN is no scale (nor a key of the ordered map).
  if (std::isnan(scale) || scale == m_scale) return;
  // Stored before a cache is sought, so the new scale stands even when none can be opened;
  // renderCache then gives null.
  m_scale = scale;
  if (m_renderCaches.count(scale) != 0 || m_engine == nullptr) return;
  const float size = static_cast<float>(m_pixelSize) * scale;
  // The limit is the largest float below 2^31, so the rounded size fits 32 bits. The negated test
  // also stops NaN, such as 0 times infinity.
  if (!(std::fabs(size) < 2147483520.0f)) return;  // no pixel size: no cache
  // Halves round away from zero: 13 pixels at 1.5 is 19.5, giving 20. Scales that round to the
  // same size share one engine cache under separate entries here.
  const RenderKey key{static_cast<std::int32_t>(std::lroundf(size)), static_cast<std::uint8_t>(m_hinted)};
  // No bytes are needed, because the engine keeps the file added by the load.
  addRenderCache(scale, m_engine->acquireRenderCache(fontIdOf(m_resourceId, m_name), key, {}));
}

void Font::clear() {
  // Releases this font's share of its caches; the engine holds them only weakly, so a cache goes
  // with its last owner, while the font file stays.
  m_renderCaches.clear();
  m_engine = nullptr;
  m_resourceId = 0;
  m_name.clear();
  m_pixelSize = 0;
}

DETAIL::FTRenderCache* Font::renderCache() const {
  // The scale must match a key exactly. The pointer is borrowed from the map, so it must not be
  // kept past clear().
  auto it = m_renderCaches.find(m_scale);
  return it != m_renderCaches.end() ? it->second.get() : nullptr;
}

std::int32_t Font::lineHeight() const {
  const DETAIL::FTRenderCache* cache = renderCache();
  return cache != nullptr ? cache->lineHeight() : 10;
}

}  // namespace YQ::UIA
