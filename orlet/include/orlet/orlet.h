#pragma once

// The storage engine's public face: the engine (`OrletImpl`, the global one
// is `Orlet()`), which is given a home folder and opens named boxes, and the
// `Box`, the handle of one open box.
//
// Every operation is synchronous and runs on the caller's thread. Reads are
// answered from memory. A write is applied to the box's memory, written to
// the box file with one write call, and taken back in memory when that write
// fails; it returns once the file write (and any compaction it triggered)
// has finished. Nothing is forced to the storage device. A batch whose
// write a stopped process left unfinished is cut off whole, with everything
// after it, when the box is next opened: while a batch is written its place
// is recorded in the box's lock file.
//
// Failures are exceptions: `OrletError` (the engine's own, English message),
// `FileSystemError` (the operating system's file calls), and the decoder's
// `RangeError` / `FormatError` when a box file holds a frame that passes its
// checksum but cannot be decoded.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orlet/error.h"
#include "orlet/file_error.h"
#include "orlet/value.h"

namespace orlet {

// One open box. Keys are unsigned 32-bit integers or texts of at most 255
// UTF-8 bytes; values are any `Value`. Boxes stay open for the life of their
// engine; every operation on a box whose engine is gone raises
// OrletError("Box has already been closed.").
class Box {
public:
    virtual ~Box() = default;

    // The lower-case name the box was opened under.
    virtual const std::string &name() const = 0;

    // The value stored under the key; none (`Value{}`) when the key is absent.
    virtual Value get(const Key &key) const = 0;

    // Stores one entry. Storing under an existing key, even the same value,
    // appends a frame.
    virtual void put(const Key &key, Value value) = 0;

    // Stores every entry in one write batch (one file write), in the given
    // order; a key given twice ends with its later value.
    virtual void putAll(std::vector<std::pair<Key, Value>> entries) = 0;

    // Stores one text given as consecutive pieces (a character may be cut
    // between two): the file gets exactly the frame `put(key, Value(the
    // pieces joined))` writes, and it succeeds, fails and checks the text as
    // that put does. The text is never joined unless the box keeps it in
    // memory: a large text is framed and written from the pieces, several
    // write calls making one batch. The pieces must stay alive for the call.
    virtual void putTextPieces(const Key &key, std::span<const std::string_view> pieces)
    {
        std::string text;
        std::size_t size = 0;
        for (std::string_view piece : pieces)
            size += piece.size();
        text.reserve(size);
        for (std::string_view piece : pieces)
            text.append(piece);
        put(key, Value(std::move(text)));
    }

    // Removes the key when present ("delete" is a C++ keyword). An absent
    // key writes nothing.
    virtual void remove(const Key &key) = 0;

    // Removes every present key of the list in one write batch; absent keys
    // are skipped, and a list without present keys writes nothing.
    virtual void removeAll(const std::vector<Key> &keys) = 0;

    // Empties the box; its file is cut to nothing (a compaction file left by
    // a failed compaction goes too), so none of the former content stays
    // readable. Answers the number of entries removed.
    virtual std::size_t clear() = 0;

    // The keys in key order (integers first, ascending, then texts by UTF-16
    // code units). A copy: the caller may walk it while writing to the box.
    virtual std::vector<Key> keys() const = 0;
};

class OrletImpl {
public:
    OrletImpl();
    // Closes the boxes this engine opened, which releases their locks.
    ~OrletImpl();
    OrletImpl(const OrletImpl &) = delete;
    OrletImpl &operator=(const OrletImpl &) = delete;

    // The folder of the box files. A path built from UTF-8 text should be
    // made with `std::filesystem::path(std::u8string)` (or from UTF-16) so it
    // survives on Windows.
    void init(const std::filesystem::path &homePath);

    // The box files live directly in the user's documents folder, which the
    // caller finds (the application asks its toolkit for it).
    void initInDocuments(const std::filesystem::path &documentsFolder);

    // The open box of that name (lower-cased), opening it when needed: the
    // box file is locked, read whole, and a damaged tail is cut off. Fails
    // when the engine has no home, the box is held by another process, the
    // file system refuses, or the file holds an undecodable frame; a failed
    // opening leaves nothing registered.
    std::shared_ptr<Box> openBox(std::string_view name);

    bool isBoxOpen(std::string_view name) const;

    // Values whose stored frame has at least `length` bytes are not held in
    // memory: the box reads them from its file when asked (`get`), so a box
    // that is mostly written, or a very long value, costs the process its
    // keys and places only. Applies from the next opening of the box on, and
    // at once to the box if it is open: the values it holds that are that
    // long are let go. Large values (`largeValueBytes` and more) are kept so
    // in every box unless set otherwise.
    void setValuesOnDiskFrom(std::string_view name, std::uint64_t length);
    static constexpr std::uint64_t largeValueBytes = 1u << 20;

    // Compacts the open box when dead frames take at least `deadBytes` of
    // its file (a text saved again and again leaves a dead copy each time;
    // the engine's own rules wait until they outweigh the live ones). A
    // failed compaction is reported and kept as the box's own are. Answers
    // whether it compacted.
    bool compactWhenDead(std::string_view name, std::uint64_t deadBytes);

    // The open box of that name; raises
    // OrletError("Box not found. Did you forget to call Orlet.openBox()?").
    std::shared_ptr<Box> box(std::string_view name) const;

    // The home folder; empty until `init`.
    std::filesystem::path homePath() const;

    struct Private;

private:
    std::unique_ptr<Private> d;
};

// The process-wide engine, created on first use.
OrletImpl &Orlet();

} // namespace orlet
