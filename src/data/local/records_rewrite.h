#pragma once

// Writing the "records" index of a synchronisation. Everything here runs on
// the storage thread.

#include "data/local/pull_texts.h"

#include <orlet/value.h>

#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orlet {
class Box;
} // namespace orlet

namespace dorlemix {

// Writes the batch into "records". A batch that rewrites most of the box
// rewrites all of it: the box is emptied and written again in one batch,
// the entries the batch does not name carried over, so no dead half of
// the file is left for a compaction to copy. (Should the process stop in
// between, the index is rebuilt at the next pull: nothing reads it.)
void writeRecords(orlet::Box &records, RecordBatch batch);

// The "records" of one synchronisation, handed over list by list while the
// merge still computes, so that the box is written meanwhile. The index
// ends as writeRecords would leave it with the records of the merge that
// was kept: a merge computed again (a change came in meanwhile) ends with
// its own records; a synchronisation that fails leaves the box as it was.
//
// When the synchronisation rewrites most of the box, the box is emptied
// before the first list (what it held kept in memory) and each list is
// written as it comes; otherwise the lists are held and written as one
// batch at the end.
class RecordsRewrite {
public:
    // `expectedEntries`: about how many records the synchronisation writes.
    explicit RecordsRewrite(std::size_t expectedEntries) : expected(expectedEntries) {}

    // Gets the box ready before the first list comes (the storage thread
    // has nothing else to do while the merge starts); does nothing once a
    // list has come. A failure is kept for `finish`, as are those of
    // `write`.
    void prepare(orlet::Box &records);
    // The records of one list (of the first merge computed).
    void write(orlet::Box &records, RecordBatch list);
    // The records of the synchronisation are the lists written (none given)
    // or `kept`, those of a merge computed afterwards. Raises the first
    // failure of the box, after putting back what the box held.
    void finish(orlet::Box &records, std::optional<RecordBatch> kept);
    // The synchronisation failed: the box as it was before.
    void abandon(orlet::Box &records);

private:
    enum class Mode { Undecided, Rewrite, Held };
    void restore(orlet::Box &records);

    std::size_t expected;
    Mode mode = Mode::Undecided;
    // Rewrite: what the box held, in key order, and which of them the lists
    // written since name.
    std::vector<std::pair<orlet::Key, orlet::Value>> before;
    std::vector<char> named;
    // Held: the lists, to be written at the end.
    std::vector<RecordBatch> held;
    std::exception_ptr failure;
};

} // namespace dorlemix
