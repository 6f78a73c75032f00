#include "binary/piecewise_decoder.h"

#include "binary/binary_reader.h"
#include "util/byte_order.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace orlet {

namespace {

// Below this a box loads on the calling thread alone.
constexpr std::size_t helpedBytes = std::size_t{8} << 20;
constexpr unsigned maxHelpers = 4;

// Frames whose length fields check out, verified and decoded together.
struct Piece {
    std::size_t begin = 0;
    std::size_t end = 0;
    std::size_t count = 0;        // frames between begin and end
    std::vector<Frame> frames;
    std::int64_t unsoundAt = -1;  // the first frame whose checksum fails
    std::exception_ptr error;     // the first frame that cannot be decoded
    bool done = false;
};

// Verifies and decodes a piece's frames up to the first that fails, exactly
// as the sequential decoder does with the same frames.
void decodePiece(std::span<const std::uint8_t> bytes, const TypeRegistry &registry, Piece &piece) noexcept
{
    try {
        BinaryReaderImpl reader(bytes.subspan(piece.begin, piece.end - piece.begin), registry);
        while (reader.offset() < reader.limit()) {
            const auto at = static_cast<std::int64_t>(piece.begin + reader.offset());
            std::optional<Frame> frame = reader.readFrame(at);
            if (!frame) {
                piece.unsoundAt = at;
                return;
            }
            piece.frames.push_back(std::move(*frame));
        }
    } catch (...) {
        piece.error = std::current_exception();
    }
}

// The helper threads and the queue of pieces waiting for them. A piece no
// helper has taken yet when its turn comes is decoded by the caller itself,
// so a busy machine (or no helper at all) never stalls the load.
class Helpers {
public:
    Helpers(std::span<const std::uint8_t> bytes, const TypeRegistry &registry, unsigned count)
        : bytes_(bytes), registry_(registry)
    {
        threads_.reserve(count);
        for (unsigned i = 0; i < count; ++i) {
            try {
                threads_.emplace_back([this] { run(); });
            } catch (...) {
                // Fewer helpers: the caller decodes what they leave.
                break;
            }
        }
    }

    ~Helpers() { finish(); }
    Helpers(const Helpers &) = delete;
    Helpers &operator=(const Helpers &) = delete;

    void submit(Piece &piece)
    {
        if (threads_.empty())
            return;
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(&piece);
        }
        work_.notify_one();
    }

    // Returns once the piece is decoded. Pieces are awaited in the order
    // they were submitted, so one not yet taken is first in the queue.
    void await(Piece &piece)
    {
        std::unique_lock lock(mutex_);
        if (threads_.empty() || (!queue_.empty() && queue_.front() == &piece)) {
            if (!queue_.empty())
                queue_.pop_front();
            lock.unlock();
            decodePiece(bytes_, registry_, piece);
            return;
        }
        done_.wait(lock, [&piece] { return piece.done; });
    }

    // Drops what is still queued and waits for the helpers to end.
    void finish() noexcept
    {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
            queue_.clear();
        }
        work_.notify_all();
        for (std::thread &thread : threads_)
            thread.join();
        threads_.clear();
    }

private:
    void run()
    {
        for (;;) {
            Piece *piece = nullptr;
            {
                std::unique_lock lock(mutex_);
                work_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
                if (queue_.empty())
                    return;
                piece = queue_.front();
                queue_.pop_front();
            }
            decodePiece(bytes_, registry_, *piece);
            {
                std::lock_guard lock(mutex_);
                piece->done = true;
            }
            done_.notify_one();
        }
    }

    std::span<const std::uint8_t> bytes_;
    const TypeRegistry &registry_;
    std::mutex mutex_;
    std::condition_variable work_;
    std::condition_variable done_;
    std::deque<Piece *> queue_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

} // namespace

unsigned PiecewiseDecoder::helpersFor(std::size_t byteCount)
{
    if (byteCount < helpedBytes)
        return 0;
    const unsigned cores = std::thread::hardware_concurrency();
    return cores > 1 ? std::min(cores - 1, maxHelpers) : 0;
}

std::int64_t PiecewiseDecoder::decode(std::span<const std::uint8_t> bytes, const TypeRegistry &registry,
                                      const std::function<void(Frame &&)> &onFrame,
                                      const std::function<void(std::uint64_t)> &handedOn, const Options &options)
{
    const std::size_t size = bytes.size();
    const std::size_t pieceBytes = std::max<std::size_t>(1, options.pieceBytes);
    const std::size_t pieceFrames = std::max<std::size_t>(1, options.pieceFrames);
    // Declared before the helpers, so that they are joined before the pieces
    // they may still be working on go.
    std::deque<Piece> pieces;
    Helpers helpers(bytes, registry, options.helpers);

    std::size_t walked = 0;    // the walk's position: a frame boundary
    std::size_t handed = 0;    // frames before it are handed on
    std::size_t framesAhead = 0; // walked, not yet handed on
    std::int64_t unsound = -1; // a frame the walk found cannot be sound
    bool walkEnded = size == 0;
    for (;;) {
        // The walk reads only length fields: a frame whose length does not
        // fit ends it, and everything from there on is left unread, as the
        // sequential decoder leaves it.
        while (!walkEnded &&
               (pieces.empty() || (walked - handed < options.aheadBytes && framesAhead < options.aheadFrames))) {
            Piece &piece = pieces.emplace_back();
            piece.begin = walked;
            std::size_t count = 0;
            while (walked < size && walked - piece.begin < pieceBytes && count < pieceFrames) {
                const std::size_t left = size - walked;
                const std::uint32_t length = left < 4 ? 0 : loadLe32(bytes.data() + walked);
                if (length < 8 || length > left) {
                    unsound = static_cast<std::int64_t>(walked);
                    break;
                }
                walked += length;
                ++count;
            }
            piece.end = walked;
            piece.count = count;
            walkEnded = unsound >= 0 || walked == size;
            if (count == 0) {
                pieces.pop_back();
                break;
            }
            piece.frames.reserve(count);
            framesAhead += count;
            helpers.submit(piece);
        }
        if (pieces.empty())
            return unsound;

        Piece &front = pieces.front();
        helpers.await(front);
        for (Frame &frame : front.frames)
            onFrame(std::move(frame));
        if (front.error)
            std::rethrow_exception(front.error);
        if (front.unsoundAt >= 0)
            return front.unsoundAt;
        handed = front.end;
        framesAhead -= front.count;
        pieces.pop_front();
        if (handedOn)
            handedOn(handed);
    }
}

} // namespace orlet
