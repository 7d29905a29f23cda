/*
 * Builds a zip archive of one backup-set folder. First the tree is walked, then each entry becomes
 * a member, queued as a header piece, content pieces and an end piece in archive order. Regular
 * files are read in blocks that a pool of threads deflates. Each block is primed with the previous
 * block's last 32 KiB and ends in a sync flush, so the blocks join into one raw deflate stream per
 * member. The calling thread writes the pieces in order: it waits for each block, folds its CRC
 * and sizes into the member, and patches the local header in place at the member's end. finish
 * then appends the central directory and the end records.
 */
#include "setarchive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "fileops.h"
#include "sysutil.h"
#include "zipformat.h"

namespace {

constexpr size_t kBlockSize = 1 << 20;
// This matches deflate's 32 KiB window (windowBits 15), so a dictionary of this size gives a block
// everything deflate could have referred back to.
constexpr size_t kWindow = 32 << 10;
constexpr size_t kOutputBuffer = 256 << 10;
constexpr int kLevel = 6;
// Level 6 with half its hash chain (set again after every reset, which
// brings back the level's own): on SQL dumps a third faster than level 6,
// output about 2 % larger; level 5 is 5 % larger.
constexpr int kGoodLength = 8;
constexpr int kMaxLazy = 16;
constexpr int kNiceLength = 128;
constexpr int kMaxChain = 64;
// Ends a deflate stream whose blocks all ended with a sync flush: an empty
// final block with fixed codes.
constexpr unsigned char kFinalBlock[] = {0x03, 0x00};

// The archiver reads this only once, at construction, into force64_.
std::atomic<bool> forceZip64{false};

// A piece of one member's content: deflated by a worker, or stored as is.
struct Block {
    // This is the tail of the previous block of the same file. It is empty for a file's first
    // block.
    std::vector<unsigned char> dictionary;
    std::vector<unsigned char> input;
    std::vector<unsigned char> output;
    uint32_t crc = 0;
    // Stored blocks hold raw bytes, such as a link target. They are never submitted and start with
    // done already true.
    bool stored = false;
    // Set under the compressor's mutex, which is the flag Compressor::wait blocks on.
    bool done = false;
    // This is an errno value, and 0 means success.
    int error = 0;
};

void deflateBlock(z_stream& stream, Block& block) {
    // The CRC is taken here, over the raw input, so the writer can join block CRCs with
    // crc32_combine whatever order the workers finish in.
    block.crc =
        static_cast<uint32_t>(crc32(0L, block.input.data(), static_cast<uInt>(block.input.size())));
    if (deflateReset(&stream) != Z_OK ||
        deflateTune(&stream, kGoodLength, kMaxLazy, kNiceLength, kMaxChain) != Z_OK) {
        block.error = EIO;
        return;
    }
    if (!block.dictionary.empty() &&
        deflateSetDictionary(&stream, block.dictionary.data(),
                             static_cast<uInt>(block.dictionary.size())) != Z_OK) {
        block.error = EIO;
        return;
    }
    // The output buffer starts at deflateBound plus slack for the sync-flush marker. The loop
    // below adds 4 KiB at a time if that still falls short.
    block.output.resize(deflateBound(&stream, static_cast<uLong>(block.input.size())) + 64);
    stream.next_in = block.input.data();
    stream.avail_in = static_cast<uInt>(block.input.size());
    size_t produced = 0;
    for (;;) {
        stream.next_out = block.output.data() + produced;
        stream.avail_out = static_cast<uInt>(block.output.size() - produced);
        // Z_SYNC_FLUSH ends on a byte boundary without marking the last block, so the next block's
        // output can follow directly. The End piece later closes the stream with kFinalBlock.
        int rc = deflate(&stream, Z_SYNC_FLUSH);
        produced = block.output.size() - stream.avail_out;
        // Z_BUF_ERROR only means no progress was possible with the space given, so the loop grows
        // the buffer instead of failing.
        if (rc != Z_OK && rc != Z_BUF_ERROR) {
            block.error = EIO;
            return;
        }
        // If all input is consumed and output space is still left, deflate had room to finish the
        // flush.
        if (stream.avail_in == 0 && stream.avail_out > 0) {
            break;
        }
        block.output.resize(block.output.size() + 4096);
    }
    block.output.resize(produced);
}

// The workers: each takes the oldest block waiting and deflates it.
class Compressor {
public:
    // Each thread owns its own z_stream for its whole life, so workers share only the queue and
    // the flags.
    explicit Compressor(unsigned workers) {
        for (unsigned i = 0; i < workers; ++i) {
            threads_.emplace_back([this] { work(); });
        }
    }
    ~Compressor() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
            // Blocks still queued are dropped, so each worker finishes at most the block it holds
            // before the join.
            waiting_.clear();
        }
        wake_.notify_all();
        for (auto& thread : threads_) {
            thread.join();
        }
    }
    Compressor(const Compressor&) = delete;
    Compressor& operator=(const Compressor&) = delete;

    void submit(Block* block) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            waiting_.push_back(block);
        }
        wake_.notify_one();
    }
    // finished_ wakes every waiter after any block finishes, so the predicate checks this
    // particular block.
    void wait(Block* block) {
        std::unique_lock<std::mutex> lock(mutex_);
        finished_.wait(lock, [block] { return block->done; });
    }

private:
    void work() {
        z_stream stream = {};
        // A negative windowBits gives raw deflate, without the zlib header and trailer, which is
        // what a zip member holds. If init fails, each block the worker takes gets ENOMEM, so the
        // writer is not left waiting forever.
        bool ready = deflateInit2(&stream, kLevel, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK;
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return stop_ || !waiting_.empty(); });
            if (stop_) {
                break;
            }
            Block* block = waiting_.front();
            waiting_.pop_front();
            // The lock is released while deflating, so other workers and submit can proceed.
            lock.unlock();
            if (ready) {
                deflateBlock(stream, *block);
            } else {
                block->error = ENOMEM;
            }
            lock.lock();
            // done is set under the lock, so a waiter cannot miss the change between its check and
            // its wait.
            block->done = true;
            finished_.notify_all();
        }
        if (ready) {
            deflateEnd(&stream);
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable finished_;
    std::deque<Block*> waiting_;
    bool stop_ = false;
    std::vector<std::thread> threads_;
};

// The archive file, written through a buffer, with the local header of the
// member being written rewritten once its sizes and CRC are known.
class ArchiveOutput {
public:
    explicit ArchiveOutput(int fd) : fd_(fd) { buffer_.reserve(kOutputBuffer); }

    // This is the file offset at which the next appended byte will land.
    uint64_t offset() const { return flushed_ + buffer_.size(); }

    int append(const void* data, size_t size) {
        // When data does not fit, the buffer is flushed first. Data of the buffer's size or more
        // is then written directly. For example, 200 KiB buffered plus a 100 KiB append flushes
        // the 200 KiB and buffers the 100 KiB.
        if (buffer_.size() + size > kOutputBuffer) {
            if (int rc = flush()) {
                return rc;
            }
            if (size >= kOutputBuffer) {
                return writeAll(data, size);
            }
        }
        const char* bytes = static_cast<const char*>(data);
        buffer_.insert(buffer_.end(), bytes, bytes + size);
        return 0;
    }
    int append(const std::string& data) { return append(data.data(), data.size()); }

    int rewrite(uint64_t at, const std::string& data) {
        // The header was appended whole and is rewritten at the same length, so if it starts in
        // the buffer it lies wholly inside it.
        if (at >= flushed_) {
            std::memcpy(buffer_.data() + (at - flushed_), data.data(), data.size());
            return 0;
        }
        // The buffer is flushed first so the patched bytes are on file. pwrite leaves the file
        // position alone, so later appends still continue at the end.
        if (int rc = flush()) {
            return rc;
        }
        size_t done = 0;
        while (done < data.size()) {
            ssize_t n = ::pwrite(fd_, data.data() + done, data.size() - done,
                                 static_cast<off_t>(at + done));
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                return errno;
            }
            done += static_cast<size_t>(n);
        }
        return 0;
    }

    int flush() {
        int rc = writeAll(buffer_.data(), buffer_.size());
        buffer_.clear();
        return rc;
    }

private:
    int writeAll(const void* data, size_t size) {
        const char* bytes = static_cast<const char*>(data);
        size_t done = 0;
        while (done < size) {
            ssize_t n = ::write(fd_, bytes + done, size - done);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                return errno;
            }
            done += static_cast<size_t>(n);
        }
        // flushed_ advances only after a complete write, so offset() never counts bytes that
        // failed.
        flushed_ += size;
        return 0;
    }

    int fd_;
    std::vector<char> buffer_;
    uint64_t flushed_ = 0;
};

// What the writer meets, in archive order.
struct Piece {
    // A Header piece writes the local header and records its offset. A Content piece holds one
    // block. An End piece closes the member and patches its header.
    enum Kind { Header, Content, End } kind;
    size_t member;
    std::unique_ptr<Block> block;
};

class SetArchiver {
public:
    // inFlight_ caps the Content pieces queued at once, which bounds memory whatever the file
    // sizes.
    SetArchiver(int fd, unsigned workers)
        : output_(fd), compressor_(workers), inFlight_(2 * workers + 2) {}

    int run(const std::string& root, const std::string& setName, std::string& error);

private:
    int addEntry(const std::string& root, const std::string& name, const TreeEntry& entry);
    int addFile(int fd, uint64_t size, size_t member);
    int drain(size_t keepBlocks);
    int writePiece(Piece& piece);
    int finish();

    ArchiveOutput output_;
    std::vector<zipformat::Member> members_;
    std::deque<Piece> pieces_;  // before the compressor: workers stop first
    // This counts the Content pieces in pieces_, so drain can tell how many blocks are still in
    // flight.
    size_t blocksQueued_ = 0;
    Compressor compressor_;
    size_t inFlight_;
    bool force64_ = forceZip64.load();
    // Names the entry being added, so an error can say where it happened. It is cleared before
    // finish.
    std::string failedName_;
};

// Writes pieces from the front. Headers and ends are always written, but writing stops at a
// Content piece once no more than keepBlocks remain. With two workers inFlight_ is 6, so after
// each submit the writer waits on the oldest blocks until 5 remain. drain(0) empties the queue.
int SetArchiver::drain(size_t keepBlocks) {
    while (!pieces_.empty() &&
           (pieces_.front().kind != Piece::Content || blocksQueued_ > keepBlocks)) {
        Piece piece = std::move(pieces_.front());
        pieces_.pop_front();
        if (piece.kind == Piece::Content) {
            --blocksQueued_;
        }
        if (int rc = writePiece(piece)) {
            return rc;
        }
    }
    return 0;
}

int SetArchiver::writePiece(Piece& piece) {
    zipformat::Member& member = members_[piece.member];
    switch (piece.kind) {
        case Piece::Header:
            // The offset is recorded when the header is actually written, for the later rewrite
            // and the central record.
            member.offset = output_.offset();
            return output_.append(zipformat::localHeader(member));
        case Piece::Content: {
            Block& block = *piece.block;
            if (!block.stored) {
                compressor_.wait(&block);
            }
            if (block.error != 0) {
                return block.error;
            }
            const auto& bytes = block.stored ? block.input : block.output;
            // Each block's CRC is folded into the member's running CRC in archive order, using the
            // block's length.
            member.crc = static_cast<uint32_t>(
                crc32_combine(member.crc, block.crc, static_cast<z_off_t>(block.input.size())));
            member.size += block.input.size();
            member.compressedSize += bytes.size();
            return output_.append(bytes.data(), bytes.size());
        }
        case Piece::End:
            // Only deflated members carry the closing empty block. An empty regular file is stored
            // and ends with no content at all.
            if (member.method == zipformat::kDeflated) {
                if (int rc = output_.append(kFinalBlock, sizeof kFinalBlock)) {
                    return rc;
                }
                member.compressedSize += sizeof kFinalBlock;
            }
            // Without the zip64 extra field the local header cannot take sizes this large, and it
            // cannot grow, because rewrite keeps its length.
            if (!member.zip64Local && (member.size >= zipformat::kLimit32 ||
                                       member.compressedSize >= zipformat::kLimit32)) {
                failedName_ = member.name;
                return EFBIG;  // it grew past 4 GiB while it was read
            }
            // The patched header carries the final CRC and sizes, at the member's recorded offset.
            return output_.rewrite(member.offset, zipformat::localHeader(member));
    }
    return 0;
}

// Reads one block: as much as the file gives up to kBlockSize, and no more
// than remaining, which counts down.
int readBlock(int fd, uint64_t& remaining, std::vector<unsigned char>& into) {
    size_t want = static_cast<size_t>(std::min<uint64_t>(kBlockSize, remaining));
    into.resize(want);
    size_t got = 0;
    while (got < want) {
        ssize_t n = ::read(fd, into.data() + got, want - got);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (n == 0)
            break;
        got += static_cast<size_t>(n);
    }
    into.resize(got);
    // A short read means end of file, so remaining drops to 0 and the next call returns an empty
    // block. For example, a file opened at 3 MiB that shrinks to 2.5 MiB gives 1 MiB, 1 MiB, 0.5
    // MiB and then nothing.
    remaining = got < want ? 0 : remaining - got;
    return 0;
}

int SetArchiver::addFile(int fd, uint64_t size, size_t member) {
    zipformat::Member& record = members_[member];
    auto block = std::make_unique<Block>();
    if (int rc = readBlock(fd, size, block->input)) {
        return rc;
    }
    // The first block is read before the header is queued, so an empty file can be marked stored
    // and gets no content pieces.
    record.method = block->input.empty() ? zipformat::kStored : zipformat::kDeflated;
    pieces_.push_back({Piece::Header, member, nullptr});
    std::vector<unsigned char> window;
    while (!block->input.empty()) {
        // The last min(32 KiB, size) bytes of this block become the next block's dictionary. The
        // previous window is moved into this block first.
        size_t tail = std::min(kWindow, block->input.size());
        block->dictionary = std::move(window);
        window.assign(block->input.end() - static_cast<ptrdiff_t>(tail), block->input.end());
        // The Block stays on the heap when its unique_ptr moves into the piece, so the pointer the
        // worker holds remains valid.
        compressor_.submit(block.get());
        pieces_.push_back({Piece::Content, member, std::move(block)});
        ++blocksQueued_;
        // Draining here may wait for the oldest block, which keeps at most inFlight_ - 1 blocks
        // queued while the next one is read.
        if (int rc = drain(inFlight_ - 1)) {
            return rc;
        }
        block = std::make_unique<Block>();
        if (int rc = readBlock(fd, size, block->input)) {
            return rc;
        }
    }
    pieces_.push_back({Piece::End, member, nullptr});
    return 0;
}

int SetArchiver::addEntry(const std::string& root, const std::string& name,
                          const TreeEntry& entry) {
    // An empty entry path stands for the set folder itself.
    std::string path = entry.path.empty() ? root : root + "/" + entry.path;
    zipformat::Member record;
    record.name = name;
    record.modified = entry.info.modified.tv_sec;
    const FileInfo& info = entry.info;
    switch (info.type) {
        case FileType::Directory:
            record.name += "/";
            // Only the permission, set-id and sticky bits are kept from the mode. The file type
            // bits come from the walk.
            record.unixMode = S_IFDIR | (info.mode & 07777);
            break;
        case FileType::Regular:
            record.unixMode = S_IFREG | (info.mode & 07777);
            break;
        case FileType::Symlink:
            record.unixMode = S_IFLNK | 0777;
            break;
        case FileType::Other:
            // Sockets, pipes and devices are skipped before any member is created.
            return 0;
    }
    record.zip64Local = force64_;
    members_.push_back(record);
    size_t member = members_.size() - 1;
    failedName_ = record.name;
    if (info.type == FileType::Regular) {
        // O_NOFOLLOW makes a link swapped in since the walk fail to open. O_NONBLOCK keeps a pipe
        // swapped in from blocking the open, and fstat then rejects anything that is not a regular
        // file.
        UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
        struct stat st;
        if (!fd.valid()) {
            return errno;
        }
        if (::fstat(fd.get(), &st) != 0) {
            return errno;
        }
        if (!S_ISREG(st.st_mode)) {
            return EINVAL;  // replaced since the walk
        }
        // The file as it was when opened: what it gains meanwhile waits for
        // the next backup, what it loses is left out, and the entry's sizes
        // and CRC are those of the bytes read.
        members_[member].zip64Local =
            force64_ || static_cast<uint64_t>(st.st_size) >= zipformat::kLimit32 / 2;
        return addFile(fd.get(), static_cast<uint64_t>(st.st_size), member);
    }
    pieces_.push_back({Piece::Header, member, nullptr});
    if (info.type == FileType::Symlink) {
        std::vector<char> target(4096);
        ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
        if (n < 0) {
            return errno;
        }
        // A target that fills the whole buffer may have been cut short, so it is rejected instead
        // of stored truncated.
        if (static_cast<size_t>(n) == target.size()) {
            return ENAMETOOLONG;
        }
        auto block = std::make_unique<Block>();
        block->input.assign(target.begin(), target.begin() + n);
        // The link target becomes the member's content, stored uncompressed and marked done, so
        // the writer never waits on it.
        block->crc = static_cast<uint32_t>(
            crc32(0L, block->input.data(), static_cast<uInt>(block->input.size())));
        block->stored = true;
        block->done = true;
        pieces_.push_back({Piece::Content, member, std::move(block)});
        ++blocksQueued_;
    }
    pieces_.push_back({Piece::End, member, nullptr});
    return drain(inFlight_ - 1);
}

int SetArchiver::finish() {
    // drain(0) writes every remaining piece, waiting on every block, so all offsets and sizes are
    // final before the central directory.
    if (int rc = drain(0)) {
        return rc;
    }
    // The central directory starts right after the last member's data.
    uint64_t centralOffset = output_.offset();
    for (const auto& member : members_) {
        if (int rc = output_.append(zipformat::centralRecord(member, force64_))) {
            return rc;
        }
    }
    uint64_t centralSize = output_.offset() - centralOffset;
    if (int rc = output_.append(
            zipformat::endRecords(members_.size(), centralOffset, centralSize, force64_))) {
        return rc;
    }
    return output_.flush();
}

int SetArchiver::run(const std::string& root, const std::string& setName, std::string& error) {
    TreeEntry top;
    if (int rc = readFileInfo(root, top.info)) {
        error = root + ": " + errorText(rc);
        return rc;
    }
    if (top.info.type != FileType::Directory) {
        error = root + ": not a folder";
        return top.info.type == FileType::Symlink ? ELOOP : ENOTDIR;
    }
    std::vector<TreeEntry> entries;
    std::vector<WalkError> walkErrors;
    // The whole tree is walked before anything is written, so a walk error aborts with nothing
    // added to the archive.
    walkTree(
        root,
        [&entries](const TreeEntry& entry) {
            entries.push_back(entry);
            return true;
        },
        &walkErrors);
    if (!walkErrors.empty()) {
        error = root + "/" + walkErrors.front().path + ": " + errorText(walkErrors.front().error);
        return walkErrors.front().error;
    }
    // The top folder becomes the member setName + "/", and every entry below it is named under
    // that prefix.
    int rc = addEntry(root, setName, top);
    for (size_t i = 0; rc == 0 && i < entries.size(); ++i) {
        rc = addEntry(root, setName + "/" + entries[i].path, entries[i]);
    }
    if (rc == 0) {
        // failedName_ is cleared so an error in finish is not put down to the last member added.
        failedName_.clear();
        rc = finish();
    }
    if (rc != 0) {
        error = (failedName_.empty() ? std::string() : failedName_ + ": ") + errorText(rc);
    }
    return rc;
}

}  // namespace

void setArchiveForceZip64(bool force) {
    forceZip64 = force;
}

int archiveBackupSet(const std::string& location, const std::string& setName,
                     const std::string& archivePath, std::string& error) {
    // The set name must be a single path component, so the archived root stays directly inside
    // location.
    if (setName.empty() || setName.find('/') != std::string::npos || setName == "." ||
        setName == "..") {
        error = "invalid set name: " + setName;
        return EINVAL;
    }
    // The archive's name is taken first, so that nothing planted there is
    // written through.
    UniqueFd out(
        ::open(archivePath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out.valid()) {
        int rc = errno;
        error = archivePath + ": " + errorText(rc);
        return rc;
    }
    // hardware_concurrency may report 0, so at least one worker is started.
    unsigned workers = std::max(1u, std::thread::hardware_concurrency());
    int rc;
    {
        SetArchiver archiver(out.get(), workers);
        rc = archiver.run(location + "/" + setName, setName, error);
    }
    // An error from close counts as a failure, since written data may only be reported lost there.
    // release hands the descriptor over so it is closed only once.
    if (rc == 0 && ::close(out.release()) != 0) {
        rc = errno;
        error = archivePath + ": " + errorText(rc);
    }
    if (rc != 0) {
        ::unlink(archivePath.c_str());
    }
    return rc;
}
