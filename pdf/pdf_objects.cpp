/*
 * Serializes a tree of PDF objects. Each WriteTo emits its object's syntax and records where it
 * began. Arrays and dictionaries own their children and free them unless they are marked shared.
 * Stream objects write their Length and then their data, taken from memory or copied from a spool.
 * AddIndirectObject numbers objects in insertion order. WriteIndirectObjects then writes them in
 * that order and records the offset of each "n 0 obj" line, and WriteXrefAndTrailer must come
 * after it because it builds the cross-reference table from those offsets.
 */
#include "pdf/pdf_objects.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "imaging/stream.h"

namespace {

// Every failed output write returns this one status.
constexpr TVlStatus kWriteFailed = TVlStatus::IoError("PDF output stream refused a write");

TVlStatus Put(TVlStream& s, std::string_view text) {
  if (!s.WriteAll(text.data(), static_cast<std::int64_t>(text.size())))
    return kWriteFailed;
  return TVlStatus::Ok();
}

// Text followed by one line feed.
TVlStatus WriteLine(TVlStream& s, std::string_view text) {
  VL_TRY(Put(s, text));
  return Put(s, "\n");
}

std::string Decimal(std::int64_t v) {
  // 24 bytes hold any std::int64_t with its sign, which needs at most 20 characters.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

constexpr char kHexDigits[] = "0123456789ABCDEF";

// Shared objects are owned elsewhere, so containers skip them. A null pointer is ignored.
void FreeUnlessShared(TVlPDFObject* o) {
  if (o && !o->shared)
    delete o;
}

}  // namespace

// ---- numbers and text ----

std::string FormatPDFNumber(double value) {
  // NaN and infinities are written as 0 because PDF numbers have no such values. Both 0.0 and -0.0
  // also give "0".
  if (!std::isfinite(value) || value == 0.0)
    return "0";
  // Fifteen significant digits in scientific form: "d.dddddddddddddde[+-]x". std::to_chars
  // never consults the locale.
  char buf[64];
  // Precision 14 after the point gives 15 significant digits in total.
  auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific, 14);
  std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
  bool negative = false;
  if (!sci.empty() && sci.front() == '-') {
    negative = true;
    sci.remove_prefix(1);
  }
  std::size_t e = sci.find('e');
  std::string digits;
  // Example: 0.125 gives "1.25000000000000e-01", so digits becomes "125000000000000" and the
  // exponent -1.
  for (char c : sci.substr(0, e))
    if (c != '.')
      digits.push_back(c);
  int exponent = 0;
  std::string_view exp = sci.substr(e + 1);
  if (!exp.empty() && exp.front() == '+')
    exp.remove_prefix(1);
  std::from_chars(exp.data(), exp.data() + exp.size(), exponent);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  if (digits == "0")  // cannot happen for a non-zero finite value, kept for safety
    return "0";

  std::string out = negative ? "-" : "";
  // The number is written in positional form because PDF numbers have no exponent notation.
  // Example: 612 has exponent 2, so there are 3 integer digits and the result is "612". 1234.5
  // gives "1234.5", and 100 gives "1" followed by two appended zeros.
  if (exponent >= 0) {
    const std::size_t intDigits = static_cast<std::size_t>(exponent) + 1;
    if (digits.size() <= intDigits) {
      out += digits;
      out.append(intDigits - digits.size(), '0');
    } else {
      out += digits.substr(0, intDigits);
      out += '.';
      out += digits.substr(intDigits);
    }
  } else {
    // Example: 0.125 (exponent -1) gives "0." plus no zeros plus "125". 0.00125 (exponent -3)
    // gives "0.00125".
    out += "0.";
    out.append(static_cast<std::size_t>(-exponent - 1), '0');
    out += digits;
  }
  return out;
}

std::string PDFTextString(std::string_view utf8) {
  // Text that is all ASCII is returned unchanged.
  if (std::all_of(utf8.begin(), utf8.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
    return std::string(utf8);
  // Any other text becomes UTF-16BE preceded by the byte-order mark FE FF.
  std::string out = "\xFE\xFF";
  auto put16 = [&out](std::uint32_t u) {
    out.push_back(static_cast<char>(u >> 8));
    out.push_back(static_cast<char>(u & 0xFF));
  };
  const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
  const std::size_t n = utf8.size();
  std::size_t i = 0;
  while (i < n) {
    std::uint32_t c = p[i];
    std::size_t len = 0;
    std::uint32_t minimum = 0;
    if (c < 0x80) {
      len = 1;
    } else if ((c & 0xE0) == 0xC0) {
      len = 2, c &= 0x1F, minimum = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3, c &= 0x0F, minimum = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4, c &= 0x07, minimum = 0x10000;
    }
    // A sequence cut off at the end of the input is invalid.
    bool valid = len != 0 && i + len <= n;
    for (std::size_t k = 1; valid && k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80)
        valid = false;
      else
        c = (c << 6) | (p[i + k] & 0x3F);
    }
    // Overlong forms, values above U+10FFFF and surrogate code points are all rejected.
    if (valid && (c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)))
      valid = false;
    // A stray continuation byte matches no lead pattern (len stays 0), so each one after a bad
    // lead also yields its own U+FFFD.
    if (!valid) {  // one replacement character per offending lead byte
      put16(0xFFFD);
      ++i;
      continue;
    }
    i += len;
    if (c >= 0x10000) {
      // Example: U+1F600 minus 0x10000 is 0xF600, which gives the surrogate pair D83D DE00.
      c -= 0x10000;
      put16(0xD800 + (c >> 10));
      put16(0xDC00 + (c & 0x3FF));
    } else {
      put16(c);
    }
  }
  return out;
}

// ---- simple objects ----

TVlStatus TVlPDFRefObject::WriteTo(TVlStream& stream) {
  fileOffset = stream.Position();
  return Put(stream, Decimal(referencedNumber) + " " + Decimal(generation) + " R");
}

TVlStatus TVlPDFBooleanObject::WriteTo(TVlStream& stream) {
  fileOffset = stream.Position();
  return Put(stream, value ? "true" : "false");
}

TVlStatus TVlPDFNumericObject::WriteTo(TVlStream& stream) {
  fileOffset = stream.Position();
  return Put(stream, FormatPDFNumber(value));
}

std::unique_ptr<TVlPDFStringObject> TVlPDFStringObject::FromText(std::string_view utf8) {
  // Non-ASCII text is written in hex form, so the UTF-16 bytes and their byte-order mark come out
  // as hex digits.
  const bool unicode =
      std::any_of(utf8.begin(), utf8.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
  return std::make_unique<TVlPDFStringObject>(PDFTextString(utf8), unicode);
}

TVlStatus TVlPDFStringObject::WriteTo(TVlStream& stream) {
  fileOffset = stream.Position();
  std::string out;
  out.reserve(value.size() * (hex ? 2 : 1) + 2);
  if (hex) {
    out.push_back('<');
    for (unsigned char c : value) {
      out.push_back(kHexDigits[c >> 4]);
      out.push_back(kHexDigits[c & 15]);
    }
    out.push_back('>');
    return Put(stream, out);
  }
  // Literal form escapes the parentheses, the backslash and five control characters; every other
  // byte is written as it is.
  out.push_back('(');
  for (char c : value) {
    switch (c) {
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      case '(':
        out += "\\(";
        break;
      case ')':
        out += "\\)";
        break;
      case '\\':
        out += "\\\\";
        break;
      default:
        out.push_back(c);
    }
  }
  out.push_back(')');
  return Put(stream, out);
}

TVlStatus TVlPDFNameObject::WriteTo(TVlStream& stream) {
  fileOffset = stream.Position();
  std::string out = "/";
  for (unsigned char c : value) {
    // Bytes outside the printable range 0x21..0x7E are written as #XX. Example: the name "A B"
    // becomes /A#20B.
    if (c < 0x21 || c > 0x7E) {
      out.push_back('#');
      out.push_back(kHexDigits[c >> 4]);
      out.push_back(kHexDigits[c & 15]);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return Put(stream, out);
}

// ---- containers ----

TVlPDFArrayObject::~TVlPDFArrayObject() {
  for (TVlPDFObject* o : items_) FreeUnlessShared(o);
}

TVlPDFObject* TVlPDFArrayObject::Add(TVlPDFObject* object) {
  items_.push_back(object);
  return object;
}

TVlStatus TVlPDFArrayObject::WriteTo(TVlStream& stream) {
  fileOffset = stream.Position();
  VL_TRY(Put(stream, "["));
  for (TVlPDFObject* o : items_) {
    VL_TRY(o->WriteTo(stream));
    // A space follows every item, including the last, so two numbers are written as "[1 2 ]".
    VL_TRY(Put(stream, " "));
  }
  return Put(stream, "]");
}

TVlPDFDictionaryObject::~TVlPDFDictionaryObject() {
  for (auto& e : entries_) FreeUnlessShared(e.second);
}

TVlPDFObject* TVlPDFDictionaryObject::Add(std::string key, TVlPDFObject* value) {
  entries_.emplace_back(std::move(key), value);
  return value;
}

TVlPDFObject* TVlPDFDictionaryObject::Insert(std::size_t index, std::string key, TVlPDFObject* value) {
  // An index past the end appends the entry.
  index = std::min(index, entries_.size());
  entries_.insert(entries_.begin() + static_cast<std::ptrdiff_t>(index), {std::move(key), value});
  return value;
}

TVlPDFObject* TVlPDFDictionaryObject::AddName(std::string key, std::string name) {
  return Add(std::move(key), new TVlPDFNameObject(std::move(name)));
}

TVlPDFObject* TVlPDFDictionaryObject::AddNumber(std::string key, double value) {
  return Add(std::move(key), new TVlPDFNumericObject(value));
}

TVlPDFObject* TVlPDFDictionaryObject::AddBoolean(std::string key, bool value) {
  return Add(std::move(key), new TVlPDFBooleanObject(value));
}

TVlPDFObject* TVlPDFDictionaryObject::AddReference(std::string key, std::int32_t objectNumber) {
  return Add(std::move(key), new TVlPDFRefObject(objectNumber));
}

// The search is linear and returns the first entry with the key. Entries keep their insertion
// order.
TVlPDFObject* TVlPDFDictionaryObject::Find(std::string_view key) const {
  for (const auto& e : entries_)
    if (e.first == key)
      return e.second;
  return nullptr;
}

void TVlPDFDictionaryObject::Set(std::string key, TVlPDFObject* value) {
  for (auto& e : entries_) {
    if (e.first == key) {
      // The old value is freed only when it is a different object, so setting a key to the value
      // it already holds does not free that value.
      if (e.second != value)
        FreeUnlessShared(e.second);
      e.second = value;
      return;
    }
  }
  Add(std::move(key), value);
}

TVlStatus TVlPDFDictionaryObject::WriteTo(TVlStream& stream) {
  fileOffset = stream.Position();
  VL_TRY(Put(stream, "<< "));
  for (auto& e : entries_) {
    VL_TRY(Put(stream, "/"));
    VL_TRY(Put(stream, e.first));
    VL_TRY(Put(stream, " "));
    VL_TRY(e.second->WriteTo(stream));
    VL_TRY(Put(stream, "\n"));
  }
  return Put(stream, ">>");
}

// ---- streams ----

TVlPDFStreamObject::TVlPDFStreamObject() : dictionary_(std::make_unique<TVlPDFDictionaryObject>()) {
  // A placeholder Length is made the first entry; WriteTo replaces its value with the real data
  // length.
  dictionary_->AddNumber("Length", 0);
}

TVlPDFStreamObject::TVlPDFStreamObject(const void* data, std::int64_t length) : TVlPDFStreamObject() {
  SetData(data, length);
}

TVlPDFStreamObject::~TVlPDFStreamObject() = default;

void TVlPDFStreamObject::SetData(std::vector<std::uint8_t> data) {
  data_ = std::move(data);
  spool_.reset();
  spoolOffset_ = spoolLength_ = 0;
}

void TVlPDFStreamObject::SetData(const void* data, std::int64_t length) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  // A zero or negative length gives empty data without reading the pointer.
  SetData(length > 0 ? std::vector<std::uint8_t>(p, p + length) : std::vector<std::uint8_t>{});
}

void TVlPDFStreamObject::SetSpooledData(std::shared_ptr<TVlStream> spool, std::int64_t offset, std::int64_t length) {
  data_.clear();
  // The in-memory copy is released. Spooled data are read only when the stream is written.
  data_.shrink_to_fit();
  spool_ = std::move(spool);
  // Negative offsets and lengths are clamped to 0.
  spoolOffset_ = std::max<std::int64_t>(offset, 0);
  spoolLength_ = std::max<std::int64_t>(length, 0);
}

std::int64_t TVlPDFStreamObject::DataLength() const {
  return spool_ ? spoolLength_ : static_cast<std::int64_t>(data_.size());
}

TVlStatus TVlPDFStreamObject::WriteTo(TVlStream& stream) {
  fileOffset = stream.Position();
  // Length is set from DataLength at write time, so it matches the bytes written from either
  // source.
  dictionary_->Set("Length", new TVlPDFNumericObject(static_cast<double>(DataLength())));
  VL_TRY(dictionary_->WriteTo(stream));
  VL_TRY(Put(stream, "\nstream\n"));
  if (spool_) {
    // Seeking moves the shared spool's position, which is why AddImagePage seeks back to the end
    // before appending.
    if (!spool_->Seek(spoolOffset_))
      return TVlStatus::IoError("PDF spool file cannot be read");
    // The copy buffer is at most 256 KiB and smaller for shorter data. A zero length means the
    // loop below never runs.
    std::vector<std::uint8_t> chunk(static_cast<std::size_t>(std::min<std::int64_t>(spoolLength_, 256 * 1024)));
    std::int64_t left = spoolLength_;
    while (left > 0) {
      const std::int64_t n = std::min<std::int64_t>(left, static_cast<std::int64_t>(chunk.size()));
      if (!spool_->ReadExact(chunk.data(), n))
        return TVlStatus::IoError("PDF spool file cannot be read");
      if (!stream.WriteAll(chunk.data(), n))
        return kWriteFailed;
      left -= n;
    }
  } else if (!data_.empty() && !stream.WriteAll(data_.data(), static_cast<std::int64_t>(data_.size()))) {
    return kWriteFailed;
  }
  return Put(stream, "\nendstream");
}

// ---- document skeleton ----

void AddIndirectObject(TVlPDFObjectList& list, TVlPDFObject* object) {
  list.push_back(object);
  // Numbers are 1-based and equal the object's position in the list. WriteIndirectObjects writes
  // the list in that order, so the cross-reference entries line up with the numbers.
  object->objectNumber = static_cast<std::int32_t>(list.size());
}

std::unique_ptr<TVlPDFDictionaryObject> MakeCatalog(TVlPDFObjectList& list) {
  auto catalog = std::make_unique<TVlPDFDictionaryObject>();
  catalog->AddName("Type", "Catalog");
  AddIndirectObject(list, catalog.get());
  return catalog;
}

std::unique_ptr<TVlPDFDictionaryObject> MakePage(TVlPDFObjectList& list, std::vector<TVlPDFDictionaryObject*>& pages,
                                                 const TVlPDFDictionaryObject* resources, std::int32_t contentsNumber,
                                                 std::unique_ptr<TVlPDFArrayObject> mediaBox) {
  auto page = std::make_unique<TVlPDFDictionaryObject>();
  page->AddName("Type", "Page");
  if (resources && resources->objectNumber > 0)
    page->AddReference("Resources", resources->objectNumber);
  // A missing box gives an empty MediaBox array.
  page->Add("MediaBox", mediaBox ? std::move(mediaBox) : std::make_unique<TVlPDFArrayObject>());
  page->AddReference("Contents", contentsNumber);
  AddIndirectObject(list, page.get());
  pages.push_back(page.get());
  return page;
}

std::unique_ptr<TVlPDFDictionaryObject> MakePagesNode(TVlPDFObjectList& list,
                                                      const std::vector<TVlPDFDictionaryObject*>& pages) {
  auto root = std::make_unique<TVlPDFDictionaryObject>();
  root->AddName("Type", "Pages");
  auto* kids = root->Add("Kids", std::make_unique<TVlPDFArrayObject>());
  for (TVlPDFDictionaryObject* p : pages) kids->Add(new TVlPDFRefObject(p->objectNumber));
  root->AddNumber("Count", static_cast<double>(pages.size()));
  AddIndirectObject(list, root.get());
  // Parent can be added only after the root has its number.
  for (TVlPDFDictionaryObject* p : pages) p->AddReference("Parent", root->objectNumber);
  // The catalog is taken to be the first object in the list, which is where MakeCatalog puts it
  // when BeginPDF runs first.
  if (!list.empty())
    if (auto* catalog = dynamic_cast<TVlPDFDictionaryObject*>(list.front()))
      catalog->AddReference("Pages", root->objectNumber);
  return root;
}

// ---- file ----

TVlStatus WritePDFHeader(TVlStream& stream) {
  VL_TRY(WriteLine(stream, "%PDF-1.4"));
  // A comment line of bytes above 127 follows the header; by PDF convention this marks the file as
  // binary.
  return WriteLine(stream, "%\xC8\xD2\xF0\xFE");
}

TVlStatus WriteIndirectObjects(TVlStream& stream, const TVlPDFObjectList& list) {
  for (TVlPDFObject* o : list) {
    const std::int64_t start = stream.Position();
    VL_TRY(WriteLine(stream, Decimal(o->objectNumber) + " 0 obj"));
    VL_TRY(o->WriteTo(stream));
    VL_TRY(Put(stream, "\n"));
    VL_TRY(WriteLine(stream, "endobj"));
    // WriteTo set fileOffset to the start of the object's body, so it is overwritten here with the
    // offset of the "n 0 obj" line, which is what the cross-reference table needs.
    o->fileOffset = start;
  }
  return TVlStatus::Ok();
}

TVlStatus WriteXrefAndTrailer(TVlStream& stream, const TVlPDFObjectList& list, const TVlPDFObject& info) {
  // Each offset field of the cross-reference table holds exactly ten digits.
  constexpr std::int64_t kMaxXrefOffset = 9'999'999'999;  // ten decimal digits
  for (const TVlPDFObject* o : list)
    if (o->fileOffset < 0 || o->fileOffset > kMaxXrefOffset)
      return TVlStatus::LimitExceeded("PDF object offset beyond ten cross-reference digits");
  const std::int64_t xref = stream.Position();
  // Size counts the objects plus entry 0.
  const std::string size = Decimal(static_cast<std::int64_t>(list.size()) + 1);
  std::string out;
  out.reserve(64 + list.size() * 20);
  out += "xref\n0 " + size + "\n";
  // Entry 0 heads the free list with generation 65535.
  out += "0000000000 65535 f \n";
  for (const TVlPDFObject* o : list) {
    char entry[21];
    std::string digits = Decimal(o->fileOffset);
    std::memset(entry, '0', 10);
    // Offsets are right-aligned and zero-padded, and every entry is exactly 20 bytes ending in
    // space and line feed. Example: offset 15 gives "0000000015 00000 n \n".
    std::memcpy(entry + 10 - digits.size(), digits.data(), digits.size());
    std::memcpy(entry + 10, " 00000 n \n", 10);
    out.append(entry, 20);
  }
  // /Root 1 0 R relies on the catalog being object 1.
  out += "trailer\n<< /Size " + size + "\n/Root 1 0 R\n/Info " + Decimal(info.objectNumber) + " 0 R\n>>\n";
  // startxref gives the offset of the "xref" keyword, taken before the table was written.
  out += "startxref\n" + Decimal(xref) + "\n%%EOF\n";
  return Put(stream, out);
}
