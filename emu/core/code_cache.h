// Unicorn's buffer of translated code, kept bounded by flushes the core
// makes itself, between runs.
//
// Unicorn never frees the code of a translation it drops (an exit, a removed
// cache range, a deleted hook): it appends to its buffer until the buffer is
// full, then flushes every translation from inside its execution loop. That
// flush does not survive: with a 16 MB buffer, 300,000 runs that each end
// at an exit inside a block (three translations each) end in SIGSEGV once
// the buffer fills (tb_set_jmp_target under cpu_exec, Unicorn 2.1.1), and
// the same runs with a flush from the API every 5,000 runs complete with a
// flat resident size. The default buffer is 1 GiB, so a firmware that makes
// Unicorn translate again and again grew to over a gigabyte before it
// crashed. The core therefore sets a small buffer, counts what is
// translated (the edge hook runs once per new translation), and flushes
// through the API, between runs, long before the buffer can fill.
#pragma once

#include <unicorn/unicorn.h>

#include <cstdint>

namespace emu {

class CodeCache {
public:
    // bufferBytes: the buffer Unicorn is given. A flush touches all of it,
    // so it is the resident size translated code can reach.
    explicit CodeCache(uint32_t bufferBytes) : m_bufferBytes(bufferBytes) {}

    // Right after the CPU model is set, before anything is translated.
    void open(uc_engine* uc);
    // Between runs: flushes every translation when the buffer may be half
    // full. Returns true if it did.
    bool flushIfFull(uc_engine* uc);
    // Between runs: flushes every translation now (a hook on all addresses
    // added or deleted: hooks are compiled into translated code).
    void flush(uc_engine* uc);

    // The translations of [begin, end) were dropped (by the core, or by
    // Unicorn at a run's exit): what runs there next is translated again,
    // into new room. The translation hook counts those made while a run
    // goes from block to block, not the first of a run (Unicorn calls it
    // only where a previous block exists).
    void dropped(uint32_t begin, uint32_t end);

    uint64_t translations() const { return m_translations; }
    uint64_t drops() const { return m_drops; }
    uint64_t flushes() const { return m_flushes; }

private:
    static void onTranslation(uc_engine* uc, uc_tb* cur, uc_tb* prev, void* user);

    uint32_t m_bufferBytes;
    uint64_t m_translations = 0;
    uint64_t m_flushes = 0;
    uint64_t m_drops = 0;
    uint64_t m_boundBytes = 0;  // an upper bound of the buffer used since the last flush
};

}  // namespace emu
