#include "core/code_cache.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace emu {
namespace {

// Host code per translation, bounded from above. Measured on Unicorn 2.1.1:
// about 470 bytes per translated block of 14 instructions with the block
// hook (32 bytes per instruction); loads, stores and code hooks cost more.
// The bound is eight to ten times the measure.
constexpr uint64_t kBytesPerBlock = 1024;
constexpr uint64_t kBytesPerInstruction = 256;
constexpr uint64_t kMaxBlockInstructions = 512;  // Unicorn's limit for one translated block

void Check(uc_err err, const char* what) {
    if (err != UC_ERR_OK) throw std::runtime_error(std::string(what) + ": " + uc_strerror(err));
}

}  // namespace

void CodeCache::open(uc_engine* uc) {
    Check(uc_ctl(uc, UC_CTL_WRITE(UC_CTL_TCG_BUFFER_SIZE, 1), m_bufferBytes), "set translation buffer size");
    uc_hook h{};
    Check(uc_hook_add(uc, &h, UC_HOOK_EDGE_GENERATED, reinterpret_cast<void*>(&CodeCache::onTranslation), this, 1, 0),
          "translation hook");
}

void CodeCache::onTranslation(uc_engine* /*uc*/, uc_tb* cur, uc_tb* /*prev*/, void* user) {
    auto& c = *static_cast<CodeCache*>(user);
    ++c.m_translations;
    c.m_boundBytes += kBytesPerBlock + kBytesPerInstruction * cur->icount;
}

// What the hook does not see of the code made again after a drop is the
// first block of the next run: at most a whole translated block.
void CodeCache::dropped(uint32_t begin, uint32_t end) {
    ++m_drops;
    const uint64_t instructions = std::min<uint64_t>(end > begin ? (end - begin) / 2 : 1, kMaxBlockInstructions);
    m_boundBytes += kBytesPerBlock + kBytesPerInstruction * instructions;
}

bool CodeCache::flushIfFull(uc_engine* uc) {
    if (m_boundBytes < m_bufferBytes / 2) return false;
    flush(uc);
    return true;
}

void CodeCache::flush(uc_engine* uc) {
    Check(uc_ctl_flush_tb(uc), "flush translations");
    m_boundBytes = 0;
    ++m_flushes;
}

}  // namespace emu
