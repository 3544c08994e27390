/*
 * Reads the front end's archive into a map and writes the same layout back from one. Loading sends
 * every read through a single cursor, so a field that runs past the end raises EKvFichMagCorrupt.
 * The entries are copies, so the source bytes can go once loading returns.
 */
#include "KvFichMag.h"

#include <cstring>

namespace kelvra {
namespace {

// Reads little-endian fields front to back; every short read is a corrupt archive.
class TReader {
 public:
  explicit TReader(std::string_view bytes) : data(bytes) {}

  std::string_view Take(std::size_t count) {
    // pos never passes data.size(), so the subtraction cannot wrap, while pos + count could.
    if (count > data.size() - pos) throw EKvFichMagCorrupt();
    const std::string_view part = data.substr(pos, count);
    pos += count;
    return part;
  }
  std::uint32_t Number(std::size_t bytes) {
    const std::string_view raw = Take(bytes);
    std::uint32_t value = 0;
    // Starts at the last byte, the most significant: bytes 34 12 give 0x12, then 0x1234.
    for (std::size_t i = bytes; i-- > 0;) value = (value << 8) | static_cast<unsigned char>(raw[i]);
    return value;
  }
  std::int32_t Signed32() { return static_cast<std::int32_t>(Number(4)); }
  std::size_t Left() const { return data.size() - pos; }

 private:
  std::string_view data;
  std::size_t pos = 0;
};

void PutNumber(std::string* out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out->push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

}  // namespace

void TKvFichMag::LoadFromStream(std::string_view source) {
  TReader in(source);
  const std::string_view signature = in.Take(kKvFichMagSignature.size());
  if (std::memcmp(signature.data(), kKvFichMagSignature.data(), kKvFichMagSignature.size()) != 0) {
    throw EKvFichMagCorrupt();
  }
  // Comes after the signature check, so a source with a wrong or short signature leaves the
  // earlier entries in place; a later fault does not.
  Clear();
  const std::int32_t count = in.Signed32();
  if (count < 0) throw EKvFichMagCorrupt();
  for (std::int32_t i = 0; i < count; ++i) {
    const std::string_view name = in.Take(in.Number(2));
    const std::int32_t size = in.Signed32();
    // The sign is tested before the cast, which would turn -1 into a huge size.
    if (size < 0 || static_cast<std::size_t>(size) > in.Left()) throw EKvFichMagCorrupt();
    const std::string_view content = in.Take(static_cast<std::size_t>(size));
    entries.emplace(std::string(name), std::string(content));  // the first of a name stays
  }
}

bool TKvFichMag::Extract(std::string_view name, std::string* destination) const {
  if (name.empty()) return false;
  const auto found = entries.find(name);
  if (found == entries.end()) return false;
  destination->append(found->second);
  return true;
}

std::string PackKvFichMag(const TKvFichMag::TEntries& files) {
  // Entries follow in the map's order, not the order they were added.
  std::string out(kKvFichMagSignature.begin(), kKvFichMagSignature.end());
  PutNumber(&out, static_cast<std::uint32_t>(files.size()), 4);
  for (const auto& [name, content] : files) {
    PutNumber(&out, static_cast<std::uint32_t>(name.size()), 2);
    out += name;
    PutNumber(&out, static_cast<std::uint32_t>(content.size()), 4);
    out += content;
  }
  return out;
}

}  // namespace kelvra
