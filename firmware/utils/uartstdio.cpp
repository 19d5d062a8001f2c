// Serial console: transmit and receive rings, the UART interrupt handler,
// formatted output and line input. Every chip operation goes through its
// ROM copy, except UARTIntRegister, which exists only as a linked copy (in
// the board images every one is the linked copy: see chip/rom.h).
#include "utils/uartstdio.h"

#include <stdint.h>

#include "chip/hw_memmap.h"
#include "chip/hw_nvic.h"
#include "chip/rom.h"
#include "chip/sysctl.h"
#include "chip/uart.h"

namespace {

// Ring sizes: powers of two, so advancing an index is a mask.
constexpr uint32_t UART_TX_BUFFER_SIZE = 2048;
constexpr uint32_t UART_RX_BUFFER_SIZE = 128;

constexpr uint32_t UART_PORT_COUNT = 6;

constexpr char CHAR_BS = 0x08;
constexpr char CHAR_LF = 0x0A;
constexpr char CHAR_CR = 0x0D;
constexpr char CHAR_ESC = 0x1B;
constexpr char CHAR_DEL = 0x7F;

// Echo yields to thread-mode output: it is queued only while it leaves this
// much of the transmit ring free, so half of the ring belongs to the
// firmware's own output whatever arrives. A report line of the reset test is
// at most 38 bytes queued (both halves with 8-digit values, CR LF
// included): it always fits, many times over. The half ring also holds the
// replies of a program that answers every line of pasted input while its
// replies run up to 1024 bytes (89 ms of line time at 115200 baud) ahead of
// the line. Echo is for a person typing a few bytes a second; it is dropped
// only when the line is that far behind.
constexpr uint32_t UART_ECHO_RESERVE = UART_TX_BUFFER_SIZE / 2;

// Per-port tables, UART0..UART5.
constexpr uint32_t UARTBase(uint32_t ui32Port) { return hw::UART0_BASE + ui32Port * hw::PERIPH_APERTURE; }
constexpr uint32_t ExceptionNumber(uint32_t ui32Irq) { return ui32Irq + hw::scs::EXC_DEVICE_FIRST; }

const uint32_t g_ui32UARTBase[UART_PORT_COUNT] = {
    UARTBase(0), UARTBase(1), UARTBase(2), UARTBase(3), UARTBase(4), UARTBase(5),
};

// Exception numbers, as the interrupt controller operations take them.
const uint32_t g_ui32UARTInt[UART_PORT_COUNT] = {
    ExceptionNumber(hw::scs::IRQ_UART0), ExceptionNumber(hw::scs::IRQ_UART1),
    ExceptionNumber(hw::scs::IRQ_UART2), ExceptionNumber(hw::scs::IRQ_UART3),
    ExceptionNumber(hw::scs::IRQ_UART4), ExceptionNumber(hw::scs::IRQ_UART5),
};

const uint32_t g_ui32UARTPeriph[UART_PORT_COUNT] = {
    SYSCTL_PERIPH_UART0 + 0, SYSCTL_PERIPH_UART0 + 1, SYSCTL_PERIPH_UART0 + 2,
    SYSCTL_PERIPH_UART0 + 3, SYSCTL_PERIPH_UART0 + 4, SYSCTL_PERIPH_UART0 + 5,
};

const char *const g_pcHex = "0123456789abcdef";

// Register base of the open console; 0 while it is closed.
uint32_t g_ui32Base;
uint32_t g_ui32PortNum;

unsigned char g_pcUARTTxBuffer[UART_TX_BUFFER_SIZE];
volatile uint32_t g_ui32UARTTxWriteIndex;
volatile uint32_t g_ui32UARTTxReadIndex;

unsigned char g_pcUARTRxBuffer[UART_RX_BUFFER_SIZE];
volatile uint32_t g_ui32UARTRxWriteIndex;
volatile uint32_t g_ui32UARTRxReadIndex;

bool g_bDisableEcho;

// Bytes of the line that a UARTgets in progress has taken from the receive
// ring, as typed, less those a backspace has rubbed out since; 0 while no
// line read is in progress. UARTgets sets it with the console's interrupt
// masked; the handler lowers it for a backspace that finds the ring empty.
volatile uint32_t g_ui32LineTaken;

// The line being typed, as the line editor sees it: the bytes that arrived
// since the last line end, less those rubbed out. A line end ends it whether
// it was stored or dropped for want of room, so a backspace never reaches a
// line that the person ended. The handler owns it; thread mode changes it
// only with the console's interrupt masked (see TakeRxByte), and every
// access goes to memory, as for the ring indices.
struct TypedLine {
    // Bytes of the line, stored and not rubbed out (also those read since).
    uint32_t ui32Length;
    // The screen shows the first ui32Shown of them and nothing else: once
    // one byte's echo does not fit, no later byte of the line is echoed
    // until backspaces bring the line back to what the screen shows.
    uint32_t ui32Shown;
    // The newest ui32Unread unread bytes of the receive ring are the line's
    // (at most the number of unread bytes: a flush empties the ring).
    uint32_t ui32Unread;
    // Bytes of the line that a UARTgets in progress has taken.
    uint32_t ui32Taken;
};
volatile TypedLine g_sTypedLine;

// A line end: the next byte starts a line. Field by field, as a whole-struct
// store would be a call of memset, which the image does not have.
void StartTypedLine() {
    g_sTypedLine.ui32Length = 0;
    g_sTypedLine.ui32Shown = 0;
    g_sTypedLine.ui32Unread = 0;
    g_sTypedLine.ui32Taken = 0;
}

// Ring tests. Each reads the write index once, then the read index once, so
// an index moved by the other context is seen either old or new, never torn.
inline bool IsBufferFull(const volatile uint32_t *pui32Read, const volatile uint32_t *pui32Write, uint32_t ui32Size) {
    const uint32_t ui32Write = *pui32Write;
    const uint32_t ui32Read = *pui32Read;
    return ((ui32Write + 1) % ui32Size) == ui32Read;
}

inline bool IsBufferEmpty(const volatile uint32_t *pui32Read, const volatile uint32_t *pui32Write) {
    const uint32_t ui32Write = *pui32Write;
    const uint32_t ui32Read = *pui32Read;
    return ui32Write == ui32Read;
}

inline uint32_t GetBufferCount(const volatile uint32_t *pui32Read, const volatile uint32_t *pui32Write, uint32_t ui32Size) {
    const uint32_t ui32Write = *pui32Write;
    const uint32_t ui32Read = *pui32Read;
    return (ui32Write >= ui32Read) ? (ui32Write - ui32Read) : (ui32Size - ui32Read + ui32Write);
}

// Forced inline, as QueueTx below: both run once per byte in the transmit
// loops, where a call would cost more than their bodies.
__attribute__((always_inline)) inline bool TxBufferEmpty() {
    return IsBufferEmpty(&g_ui32UARTTxReadIndex, &g_ui32UARTTxWriteIndex);
}
inline bool TxBufferFull() {
    return IsBufferFull(&g_ui32UARTTxReadIndex, &g_ui32UARTTxWriteIndex, UART_TX_BUFFER_SIZE);
}
inline bool RxBufferEmpty() { return IsBufferEmpty(&g_ui32UARTRxReadIndex, &g_ui32UARTRxWriteIndex); }

inline uint32_t AdvanceTx(uint32_t ui32Index) { return (ui32Index + 1) & (UART_TX_BUFFER_SIZE - 1); }
inline uint32_t AdvanceRx(uint32_t ui32Index) { return (ui32Index + 1) & (UART_RX_BUFFER_SIZE - 1); }

// The console's interrupt, masked at the interrupt controller while thread
// mode moves an index that the handler moves too.
void MaskConsoleInt() { ROM_IntDisable(g_ui32UARTInt[g_ui32PortNum]); }
void UnmaskConsoleInt() { ROM_IntEnable(g_ui32UARTInt[g_ui32PortNum]); }

__attribute__((always_inline)) inline void QueueTx(char cChar) {
    g_pcUARTTxBuffer[g_ui32UARTTxWriteIndex] = static_cast<unsigned char>(cChar);
    g_ui32UARTTxWriteIndex = AdvanceTx(g_ui32UARTTxWriteIndex);
}

// Queues bytes until one does not fit; returns how many bytes of pcBuf went
// in. A line feed needs two slots, for its CR and itself: with only one
// left it is not started, so its CR is never queued alone.
uint32_t QueueBytes(const char *pcBuf, uint32_t ui32Len) {
    uint32_t uIdx = 0;
    for (; uIdx < ui32Len; uIdx++) {
        const char cChar = pcBuf[uIdx];
        if (cChar == CHAR_LF) {
            const uint32_t ui32Held = GetBufferCount(&g_ui32UARTTxReadIndex, &g_ui32UARTTxWriteIndex,
                                                     UART_TX_BUFFER_SIZE);
            if (ui32Held + 2 > UART_TX_BUFFER_SIZE - 1) {
                break;
            }
            QueueTx(CHAR_CR);
        } else if (TxBufferFull()) {
            break;
        }
        QueueTx(cChar);
    }
    return uIdx;
}

// Moves bytes from the transmit ring into the UART's FIFO until one of them
// runs out, with the console's interrupt masked so that the handler and
// thread mode never send the same byte. Each pass asks the UART for room
// first and only then the ring for a byte; a byte is put only where room
// was just seen, so the put cannot fail and its result is not needed.
// The two ROM operations' addresses are looked up once. Inlined into
// UARTwrite, so that the deepest thread-mode call chain is one frame
// shorter.
__attribute__((always_inline)) inline void FillTxFifo(uint32_t ui32Base) {
    if (TxBufferEmpty()) {
        return;
    }
    MaskConsoleInt();
    while (ROM_UARTSpaceAvail(ui32Base) && !TxBufferEmpty()) {
        const uint32_t ui32Read = g_ui32UARTTxReadIndex;
        ROM_UARTCharPutNonBlocking(ui32Base, g_pcUARTTxBuffer[ui32Read]);
        g_ui32UARTTxReadIndex = AdvanceTx(ui32Read);
    }
    UnmaskConsoleInt();
}

// The handler's copy: one out-of-line body for its two branches.
__attribute__((noinline)) void UARTPrimeTransmit(uint32_t ui32Base) { FillTxFifo(ui32Base); }

bool IsLineEnd(char cChar) { return cChar == CHAR_CR || cChar == CHAR_LF || cChar == CHAR_ESC; }

// Unread bytes of the receive ring.
inline uint32_t RxBufferCount() {
    return GetBufferCount(&g_ui32UARTRxReadIndex, &g_ui32UARTRxWriteIndex, UART_RX_BUFFER_SIZE);
}

// Takes the oldest unread byte, waiting for one. The take is made with the
// console's interrupt masked, so a backspace cannot remove the byte between
// the empty test and the advance of the read index. For a line read,
// pui32Taken is the reader's count of the line's bytes: the same masked
// section brings it up to date with the backspaces the handler has counted
// against it and, unless the byte ends the line, counts the byte in; a line
// end leaves no line in progress. A byte of the line being typed that a line
// read takes stays the editor's to rub out; one that UARTgetc takes does not.
unsigned char TakeRxByte(uint32_t *pui32Taken) {
    // A closed console receives nothing, and its port's interrupt is not
    // ours to touch: then this waits for ever on the empty ring.
    const bool bOpen = (g_ui32Base != 0);
    for (;;) {
        if (bOpen) {
            MaskConsoleInt();
        }
        const bool bEmpty = RxBufferEmpty();
        unsigned char ucChar = 0;
        if (!bEmpty) {
            // The typed line's bytes are the newest unread ones: the oldest
            // is one of them only when all unread bytes are.
            const uint32_t ui32Count = RxBufferCount();
            const bool bTypedLine = g_sTypedLine.ui32Unread >= ui32Count;
            const uint32_t ui32Read = g_ui32UARTRxReadIndex;
            ucChar = g_pcUARTRxBuffer[ui32Read];
            g_ui32UARTRxReadIndex = AdvanceRx(ui32Read);
            if (bTypedLine) {
                g_sTypedLine.ui32Unread = ui32Count - 1;
            }
            if (pui32Taken != nullptr) {
                const bool bEnd = IsLineEnd(static_cast<char>(ucChar));
                *pui32Taken = g_ui32LineTaken + (bEnd ? 0 : 1);
                g_ui32LineTaken = bEnd ? 0 : *pui32Taken;
                if (bTypedLine) {
                    g_sTypedLine.ui32Taken = g_sTypedLine.ui32Taken + 1;
                }
            }
        }
        if (bOpen) {
            UnmaskConsoleInt();
        }
        if (!bEmpty) {
            return ucChar;
        }
    }
}

// Queues the whole echo of one received byte, or none of it when it would
// eat into the part of the transmit ring kept for thread-mode output; true
// if it was queued. Only the handler calls it; thread mode masks the handler
// while it queues.
bool QueueEcho(const char *pcEcho, uint32_t ui32Len) {
    const uint32_t ui32Held = GetBufferCount(&g_ui32UARTTxReadIndex, &g_ui32UARTTxWriteIndex, UART_TX_BUFFER_SIZE);
    if (ui32Held + ui32Len + UART_ECHO_RESERVE > UART_TX_BUFFER_SIZE - 1) {
        return false;
    }
    for (uint32_t ui32Idx = 0; ui32Idx < ui32Len; ui32Idx++) {
        QueueTx(pcEcho[ui32Idx]);
    }
    return true;
}

// Backspace with echo on: rubs out the newest byte of the line being typed.
// That is the newest unread byte while the ring holds one of the line's;
// otherwise the newest byte of it that a UARTgets in progress has taken. A
// line, once ended, is closed to editing: at the start of a line there is
// nothing to rub out, and nothing is echoed. The byte's "\b \b" is echoed
// exactly when the screen shows it (it shows a prefix of the line, so that
// is when it shows the whole line); when that echo does not fit, the
// backspace is dropped like any byte that finds no room, and the line and
// the screen stay as they were.
void RubOut() {
    volatile TypedLine &sLine = g_sTypedLine;
    const uint32_t ui32Count = RxBufferCount();
    const uint32_t ui32Unread = (sLine.ui32Unread < ui32Count) ? sLine.ui32Unread : ui32Count;
    if (ui32Unread == 0 && sLine.ui32Taken == 0) {
        return;
    }
    if (sLine.ui32Shown == sLine.ui32Length) {
        if (!QueueEcho("\b \b", 3)) {
            return;
        }
        sLine.ui32Shown = sLine.ui32Shown - 1;
    }
    sLine.ui32Length = sLine.ui32Length - 1;
    if (ui32Unread != 0) {
        sLine.ui32Unread = ui32Unread - 1;
        g_ui32UARTRxWriteIndex = (g_ui32UARTRxWriteIndex - 1) & (UART_RX_BUFFER_SIZE - 1);
    } else {
        sLine.ui32Taken = sLine.ui32Taken - 1;
        g_ui32LineTaken = g_ui32LineTaken - 1;
    }
}

// Stores a received byte unless the ring is full; true if it was stored.
bool StoreRxByte(unsigned char ucChar) {
    if (IsBufferFull(&g_ui32UARTRxReadIndex, &g_ui32UARTRxWriteIndex, UART_RX_BUFFER_SIZE)) {
        return false;
    }
    g_pcUARTRxBuffer[g_ui32UARTRxWriteIndex] = ucChar;
    g_ui32UARTRxWriteIndex = AdvanceRx(g_ui32UARTRxWriteIndex);
    return true;
}

// One received byte. With echo on, a CR is remembered for exactly one byte:
// an LF right after it completes the same line end and is dropped. Every
// other received byte, with echo on or off, ends that wait, so a later LF is
// a line end of its own. Backspace is BS or DEL, the key most terminals send.
//
// The typed line follows every byte, with echo on or off: a line end,
// stored or dropped, starts a new one; any other byte that is stored joins
// it. With echo on, a stored byte is echoed only while the screen shows the
// whole line, and only if its echo fits.
__attribute__((noinline)) void ReceiveByte(int32_t i32Char, bool &bLastWasCR) {
    const char cChar = static_cast<char>(i32Char);
    const bool bAfterCR = bLastWasCR;
    bLastWasCR = false;
    volatile TypedLine &sLine = g_sTypedLine;
    if (g_bDisableEcho) {
        const bool bStored = StoreRxByte(static_cast<unsigned char>(cChar));
        if (IsLineEnd(cChar)) {
            StartTypedLine();
        } else if (bStored) {
            sLine.ui32Length = sLine.ui32Length + 1;
            sLine.ui32Unread = sLine.ui32Unread + 1;
        }
        return;
    }
    if (cChar == CHAR_BS || cChar == CHAR_DEL) {
        RubOut();
        return;
    }
    if (cChar == CHAR_LF && bAfterCR) {
        return;
    }
    const bool bStored = StoreRxByte(static_cast<unsigned char>(cChar));
    if (IsLineEnd(cChar)) {
        // The line end as CR LF, then the stored byte echoed as a CR.
        bLastWasCR = (cChar == CHAR_CR);
        QueueEcho("\r\n\r", bStored ? 3 : 2);
        StartTypedLine();
    } else if (bStored) {
        if (sLine.ui32Shown == sLine.ui32Length && QueueEcho(&cChar, 1)) {
            sLine.ui32Shown = sLine.ui32Shown + 1;
        }
        sLine.ui32Length = sLine.ui32Length + 1;
        sLine.ui32Unread = sLine.ui32Unread + 1;
    }
}

// Field buffer of one numeric conversion. A field wider than the buffer
// (widths 17..25 with fill) goes out in two UARTwrite calls: the first 16
// bytes, then the rest.
constexpr uint32_t FIELD_BUFFER_SIZE = 16;

// Writes ui32Value in ui32Base, right-aligned in a field of ui32Count bytes
// filled with cFill; a minus sign first when ui32Neg is 1.
void WriteNumber(uint32_t ui32Value, uint32_t ui32Base, uint32_t ui32Neg, uint32_t ui32Count, char cFill) {
    // Place value of the leading digit; the division test stops the loop
    // once the product has wrapped past 32 bits.
    uint32_t ui32Idx = 1;
    while ((ui32Idx * ui32Base <= ui32Value) && ((ui32Idx * ui32Base) / ui32Base == ui32Idx)) {
        ui32Idx *= ui32Base;
        ui32Count--;
    }
    if (ui32Neg) {
        ui32Count--;
    }
    // What is left of the width, less one, is the fill; a count outside
    // 1..14 means no fill at all. The sign, if any, goes before zeros and
    // after spaces. One loop places fill and sign (the sign at ui32SignPos)
    // and then the digits, so the field has one place that writes a full
    // buffer out.
    const uint32_t ui32Fill = (ui32Count > 1 && ui32Count < 16) ? ui32Count - 1 : 0;
    const uint32_t ui32SignPos = (cFill == '0') ? 0 : ui32Fill;
    const uint32_t ui32Lead = ui32Fill + ui32Neg;
    char pcBuf[FIELD_BUFFER_SIZE];
    uint32_t ui32Pos = 0;
    for (uint32_t ui32Place = 0; ui32Place < ui32Lead || ui32Idx != 0; ui32Place++) {
        char cChar = cFill;
        if (ui32Place >= ui32Lead) {
            cChar = g_pcHex[(ui32Value / ui32Idx) % ui32Base];
            ui32Idx /= ui32Base;
        } else if (ui32Neg && ui32Place == ui32SignPos) {
            cChar = '-';
        }
        if (ui32Pos == FIELD_BUFFER_SIZE) {
            UARTwrite(pcBuf, FIELD_BUFFER_SIZE);
            ui32Pos = 0;
        }
        pcBuf[ui32Pos++] = cChar;
    }
    UARTwrite(pcBuf, ui32Pos);
}

// Writes pcStr and then spaces up to ui32Count bytes, one UARTwrite each.
void WriteString(const char *pcStr, uint32_t ui32Count) {
    uint32_t ui32Idx = 0;
    while (pcStr[ui32Idx] != '\0') {
        ui32Idx++;
    }
    UARTwrite(pcStr, ui32Idx);
    for (; ui32Count > ui32Idx; ui32Count--) {
        UARTwrite(" ", 1);
    }
}

// Handles one conversion; pcString points just past its "%". Returns the
// position after the conversion character. A format that ends inside the
// conversion writes "ERROR" and returns the position of its terminating NUL,
// which is never stepped over. vaArgP was started by UARTvprintf; the static
// analyzer does not follow a va_list across the call, hence the NOLINTs.
const char *FormatConversion(const char *pcString, va_list &vaArgP) {
    uint32_t ui32Count = 0;
    char cFill = ' ';
    char cConv = *pcString;
    // Width digits; a leading zero selects zero fill.
    for (; cConv >= '0' && cConv <= '9'; cConv = *++pcString) {
        if (cConv == '0' && ui32Count == 0) {
            cFill = '0';
        }
        ui32Count = ui32Count * 10 + static_cast<uint32_t>(cConv - '0');
    }
    if (cConv != '\0') {
        pcString++;
    }

    uint32_t ui32Base = 10;
    switch (cConv) {
        case 's':
            WriteString(va_arg(vaArgP, const char *), ui32Count);  // NOLINT(clang-analyzer-valist.Uninitialized)
            return pcString;
        case 'x':
        case 'X':
        case 'p':
            ui32Base = 16;
            break;
        case 'c':
        case 'd':
        case 'i':
        case 'u':
            break;
        case '%':
            UARTwrite(&cConv, 1);
            return pcString;
        default:
            UARTwrite("ERROR", 5);
            return pcString;
    }

    // Every other conversion takes one 32-bit argument.
    uint32_t ui32Value = va_arg(vaArgP, unsigned int);  // NOLINT(clang-analyzer-valist.Uninitialized)
    if (cConv == 'c') {
        cConv = static_cast<char>(ui32Value);
        UARTwrite(&cConv, 1);
        return pcString;
    }
    uint32_t ui32Neg = 0;
    if (ui32Base == 10 && cConv != 'u' && static_cast<int32_t>(ui32Value) < 0) {
        ui32Value = 0u - ui32Value;
        ui32Neg = 1;
    }
    WriteNumber(ui32Value, ui32Base, ui32Neg, ui32Count, cFill);
    return pcString;
}

}  // namespace

#if defined(UARTSTDIO_HOST_TEST)
#include <algorithm>
#include <iterator>

// Host test build only: an observer of every UARTwrite call, a reset of the
// module state between tests, and a look at the unread bytes. None of them
// exists in the firmware image.
extern "C" {
void (*g_pfnUARTwriteObserver)(const char *pcBuf, uint32_t ui32Len);

void UARTStdioHostReset(void) {
    g_ui32Base = 0;
    g_ui32PortNum = 0;
    g_ui32UARTTxWriteIndex = 0;
    g_ui32UARTTxReadIndex = 0;
    g_ui32UARTRxWriteIndex = 0;
    g_ui32UARTRxReadIndex = 0;
    g_bDisableEcho = false;
    g_ui32LineTaken = 0;
    StartTypedLine();
    std::fill(std::begin(g_pcUARTTxBuffer), std::end(g_pcUARTTxBuffer), 0);
    std::fill(std::begin(g_pcUARTRxBuffer), std::end(g_pcUARTRxBuffer), 0);
    g_pfnUARTwriteObserver = nullptr;
}

// The unread byte ui32Pos places after the oldest, without taking it; -1
// past the newest.
int UARTStdioHostRxAt(uint32_t ui32Pos) {
    if (ui32Pos >= RxBufferCount()) {
        return -1;
    }
    return g_pcUARTRxBuffer[(g_ui32UARTRxReadIndex + ui32Pos) & (UART_RX_BUFFER_SIZE - 1)];
}
}
#endif

extern "C" {

void UARTStdioConfig(uint32_t ui32PortNum, uint32_t ui32Baud, uint32_t ui32SrcClock) {
    // A port without a table entry is treated like an absent UART.
    if (ui32PortNum >= UART_PORT_COUNT || !ROM_SysCtlPeripheralPresent(g_ui32UARTPeriph[ui32PortNum])) {
        return;
    }
    g_ui32Base = g_ui32UARTBase[ui32PortNum];
    ROM_SysCtlPeripheralEnable(g_ui32UARTPeriph[ui32PortNum]);
    ROM_UARTConfigSetExpClk(g_ui32Base, ui32SrcClock, ui32Baud, UART_CONFIG_8N1);
    ROM_UARTFIFOLevelSet(g_ui32Base, UART_FIFO_TX4_8, UART_FIFO_RX4_8);
    UARTFlushRx();
    UARTFlushTx(true);
    g_ui32PortNum = ui32PortNum;
    ROM_UARTIntDisable(g_ui32Base, UART_INT_ALL);
    ROM_UARTIntClear(g_ui32Base, UART_INT_ALL);
    UARTIntRegister(g_ui32Base, UARTStdioIntHandler);
    // The transmit interrupt stays off until there is something to send.
    ROM_UARTIntEnable(g_ui32Base, UART_INT_RX | UART_INT_RT);
    ROM_UARTEnable(g_ui32Base);
}

int UARTwrite(const char *pcBuf, uint32_t ui32Len) {
#if defined(UARTSTDIO_HOST_TEST)
    if (g_pfnUARTwriteObserver != nullptr) {
        g_pfnUARTwriteObserver(pcBuf, ui32Len);
    }
#endif
    // A closed console has no UART to send to: it takes nothing.
    if (g_ui32Base == 0) {
        return 0;
    }
    // The console's interrupt is masked while this queues, so an echo
    // queued by the handler cannot overwrite a byte stored but not yet
    // committed by the write index. The handler queues its echo without
    // this function, and thread-mode output may use the whole ring.
    MaskConsoleInt();
    const uint32_t uIdx = QueueBytes(pcBuf, ui32Len);
    UnmaskConsoleInt();

    if (!TxBufferEmpty()) {
        FillTxFifo(g_ui32Base);
        ROM_UARTIntEnable(g_ui32Base, UART_INT_TX);
    }
    return static_cast<int>(uIdx);
}

void UARTvprintf(const char *pcString, va_list vaArgP) {
    va_list vaArgs;
    va_copy(vaArgs, vaArgP);
    while (*pcString != '\0') {
        // The literal run up to the next conversion, in one call even when
        // it is empty.
        uint32_t ui32Idx = 0;
        while (pcString[ui32Idx] != '%' && pcString[ui32Idx] != '\0') {
            ui32Idx++;
        }
        UARTwrite(pcString, ui32Idx);
        pcString += ui32Idx;
        if (*pcString == '%') {
            pcString = FormatConversion(pcString + 1, vaArgs);
        }
    }
    va_end(vaArgs);
}

void UARTprintf(const char *pcString, ...) {
    va_list vaArgP;
    va_start(vaArgP, pcString);
    UARTvprintf(pcString, vaArgP);
    va_end(vaArgP);
}

int UARTgets(char *pcBuf, uint32_t ui32Len) {
    // Room for ui32Limit bytes and the terminating zero; bytes beyond it are
    // consumed and lost.
    const uint32_t ui32Limit = (ui32Len != 0) ? ui32Len - 1 : 0;
    // The line's bytes as typed, less those rubbed out: byte n of the line
    // is copied to pcBuf[n - 1], so a byte typed after a backspace takes
    // the place of the one it rubbed out.
    uint32_t ui32Taken = 0;
    for (;;) {
        const unsigned char ucChar = TakeRxByte(&ui32Taken);
        if (IsLineEnd(static_cast<char>(ucChar))) {
            break;
        }
        if (ui32Taken <= ui32Limit) {
            pcBuf[ui32Taken - 1] = static_cast<char>(ucChar);
        }
    }
    const uint32_t ui32Count = (ui32Taken < ui32Limit) ? ui32Taken : ui32Limit;
    if (ui32Len != 0) {
        pcBuf[ui32Count] = '\0';
    }
    return static_cast<int>(ui32Count);
}

unsigned char UARTgetc(void) { return TakeRxByte(nullptr); }

int UARTPeek(unsigned char ucChar) {
    const int iAvail =
        static_cast<int>(GetBufferCount(&g_ui32UARTRxReadIndex, &g_ui32UARTRxWriteIndex, UART_RX_BUFFER_SIZE));
    uint32_t ui32ReadIndex = g_ui32UARTRxReadIndex;
    for (int iCount = 0; iCount < iAvail; iCount++) {
        if (g_pcUARTRxBuffer[ui32ReadIndex] == ucChar) {
            return iCount;
        }
        ui32ReadIndex = AdvanceRx(ui32ReadIndex);
    }
    return -1;
}

void UARTFlushTx(bool bDiscard) {
    if (bDiscard) {
        const bool bMasked = ROM_IntMasterDisable();
        g_ui32UARTTxReadIndex = 0;
        g_ui32UARTTxWriteIndex = 0;
        if (!bMasked) {
            ROM_IntMasterEnable();
        }
        return;
    }
    while (!TxBufferEmpty()) {
    }
}

void UARTFlushRx(void) {
    const bool bMasked = ROM_IntMasterDisable();
    g_ui32UARTRxReadIndex = 0;
    g_ui32UARTRxWriteIndex = 0;
    if (!bMasked) {
        ROM_IntMasterEnable();
    }
}

int UARTRxBytesAvail(void) {
    return static_cast<int>(GetBufferCount(&g_ui32UARTRxReadIndex, &g_ui32UARTRxWriteIndex, UART_RX_BUFFER_SIZE));
}

int UARTTxBytesFree(void) {
    // The handler moves both transmit indices: it queues echo and moves the
    // ring into the FIFO. Between thread mode's reads of the two it can do
    // both, leaving the read index seen past the write index seen, and the
    // count wrapped; the count is taken with the console's interrupt masked.
    const bool bOpen = (g_ui32Base != 0);
    if (bOpen) {
        MaskConsoleInt();
    }
    const uint32_t ui32Held = GetBufferCount(&g_ui32UARTTxReadIndex, &g_ui32UARTTxWriteIndex, UART_TX_BUFFER_SIZE);
    if (bOpen) {
        UnmaskConsoleInt();
    }
    return static_cast<int>((UART_TX_BUFFER_SIZE - 1) - ui32Held);
}

void UARTEchoSet(bool bEnable) { g_bDisableEcho = !bEnable; }

void UARTStdioIntHandler(void) {
    const uint32_t ui32Ints = ROM_UARTIntStatus(g_ui32Base, true);
    ROM_UARTIntClear(g_ui32Base, ui32Ints);

    if (ui32Ints & UART_INT_TX) {
        UARTPrimeTransmit(g_ui32Base);
        // Bytes left mean the FIFO is full: its next drain raises the
        // interrupt again.
        if (TxBufferEmpty()) {
            ROM_UARTIntDisable(g_ui32Base, UART_INT_TX);
        }
    }
    if (ui32Ints & (UART_INT_RX | UART_INT_RT)) {
        // Kept across entries: a CR handled with echo on, whose LF may be
        // the very next received byte.
        static bool bLastWasCR = false;
        while (ROM_UARTCharsAvail(g_ui32Base)) {
            ReceiveByte(ROM_UARTCharGetNonBlocking(g_ui32Base), bLastWasCR);
        }
        UARTPrimeTransmit(g_ui32Base);
        ROM_UARTIntEnable(g_ui32Base, UART_INT_TX);
    }
}

}  // extern "C"
