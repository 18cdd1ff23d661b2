// The file level of TIFF over the directory byte level (codecs/ifd.h): the page chain with its
// per-thread memo, the directory a cut file ends inside, and two cheap content tests for format
// detection.
#pragma once

#include <cstdint>
#include <map>
#include <tuple>
#include <vector>

#include "codecs/ifd.h"
#include "imaging/stream.h"

// Walks the chain from `firstOffset` of the directory's stream (its `base` and `littleEndian`
// must be set), loads the entries of directory number `index` (from 0; -1 loads nothing) into
// `directory`, converted to host order, and reports the number of directories in the chain.
// The walk always goes to the end of the chain. Returns false when no directory was loaded.
bool ReadDirectoryChain(std::int32_t index, std::uint32_t firstOffset, TTIFFDirectory& directory,
                        std::int32_t& directoryCount);

// The index of the directory the file ends inside, when the chain's last link leads into a
// directory whose entries run past the end of the stream (a file cut short while its last page
// was written); -1 when the chain ends otherwise or the stream holds no TIFF header at `base`.
std::int32_t TIFFCutDirectory(TVlStream& stream, std::int64_t base);

// Reading every page of a file calls ReadDirectoryChain once per page, and each call walks the
// whole chain, which makes a long document quadratic in its page count. While a memo lives on a
// thread, ReadDirectoryChain on its stream walks each chain once and then finds a directory by
// its index in the remembered steps. The stream must not change while the memo lives; memos
// nest (the innermost one for a stream answers).
class TTIFFChainMemo {
 public:
  explicit TTIFFChainMemo(const TVlStream& stream);
  ~TTIFFChainMemo();
  TTIFFChainMemo(const TTIFFChainMemo&) = delete;
  TTIFFChainMemo& operator=(const TTIFFChainMemo&) = delete;

  struct Chain {
    std::vector<TTIFFChainStep> steps;  // every directory the walk passed, in order
  };
  // The memo for `stream` on this thread, or null.
  static TTIFFChainMemo* For(const TVlStream* stream);
  // The remembered walk from `firstOffset` (base and byte order as given), or null.
  const Chain* Find(std::int64_t base, bool littleEndian, std::uint32_t firstOffset) const;
  const Chain& Remember(std::int64_t base, bool littleEndian, std::uint32_t firstOffset, Chain chain);

 private:
  struct Key {
    std::int64_t base;
    bool littleEndian;
    std::uint32_t firstOffset;
    bool operator<(const Key& o) const {
      return std::tie(base, littleEndian, firstOffset) < std::tie(o.base, o.littleEndian, o.firstOffset);
    }
  };
  const TVlStream* stream_;
  TTIFFChainMemo* outer_;
  std::map<Key, Chain> chains_;
};

// Cheap content tests from the current position (restored on return).
// A classic TIFF header whose first directory can be loaded and has ImageWidth and ImageLength.
bool IsTIFFStream(TVlStream& stream);
// A camera raw file in TIFF clothing: DNGVersion (BYTE x 4), a CFA or LinearRaw photometric,
// or SubIFDs with TIFF/EP StandardID on a first image smaller than 200 x 200.
bool IsCameraRawTIFF(TVlStream& stream);
