// Buffered, interrupt-driven serial console on one of UART0..UART5.
//
// Output is queued in a 2048-byte transmit ring and moved into the UART's
// FIFO by the console's interrupt, so no writer waits for the line; every
// line feed goes out as carriage return plus line feed. Input is stored by
// the interrupt in a 128-byte receive ring, with echo and line editing
// (backspace, CR / LF / ESC as line ends) while echo is on.
//
// Line editing, with echo on: CR, LF and ESC end a line (an LF that is the
// very next byte after a CR belongs to the CR's line end and is dropped).
// A backspace, BS (0x08) or DEL (0x7F, what most terminals send for the
// Backspace key), rubs out the newest byte of the line being typed, whether
// it still waits in the receive ring or a UARTgets in progress has already
// taken it, and is echoed as "\b \b". At the start of a line, or right after
// a line end, it rubs out nothing and echoes nothing: an ended line is
// closed to editing. A backspace is never stored while echo is on, so
// UARTgetc and UARTPeek never see one, whether or not it rubbed anything
// out; bytes that UARTgetc has taken are beyond its reach. With echo off
// every byte is stored as it arrives, BS and DEL included.
//
// Echo yields to the firmware's output: the echo of a received byte is
// queued whole or not at all, and only while half of the transmit ring
// stays free for thread-mode output. A byte whose echo is dropped is still
// stored.
//
// Until UARTStdioConfig has opened a port the console is closed: output is
// dropped (UARTwrite takes nothing and touches no hardware), nothing enters
// the receive ring and the blocking reads wait for ever.
#pragma once

#include <stdarg.h>
#include <stdint.h>

extern "C" {

// Opens the console on port ui32PortNum (0..5) at ui32Baud, 8N1, with the
// UART clocked at ui32SrcClock Hz, and installs UARTStdioIntHandler. An
// absent UART or a port number above 5 leaves the console as it was.
void UARTStdioConfig(uint32_t ui32PortNum, uint32_t ui32Baud, uint32_t ui32SrcClock);

// Queues ui32Len bytes of pcBuf, a line feed as CR LF, and returns how many
// bytes of pcBuf it took; it never waits. It stops at the first byte that
// does not fit; a line feed is taken only when both its CR and its LF fit,
// so a caller that retries from the returned position never sends a
// doubled CR. For thread mode: it may fill the whole ring, echo may not.
int UARTwrite(const char *pcBuf, uint32_t ui32Len);

// Formatted output: %c %d %i %s %u %x %X %p %%, each with an optional width
// (a leading 0 selects zero fill for numbers). Hexadecimal digits are lower
// case. An unknown conversion, or a format that ends inside a conversion,
// writes "ERROR". Output that does not fit into the ring is lost.
void UARTprintf(const char *pcString, ...);
void UARTvprintf(const char *pcString, va_list vaArgP);

// Blocking line read: copies at most ui32Len - 1 bytes of the next line into
// pcBuf, ends them with a zero byte and returns their count. The line end
// (CR, LF or ESC) and bytes beyond the limit are consumed. With ui32Len 0
// the line is consumed and pcBuf is left untouched. Bytes are taken as they
// arrive, and a backspace typed meanwhile still rubs out the newest of them
// (echo on): the line returned is the line as edited, at any typing speed.
int UARTgets(char *pcBuf, uint32_t ui32Len);

// Blocking byte read: the oldest unread byte, line ends included. With echo
// on no backspace ever reaches it (see above).
unsigned char UARTgetc(void);

// Position of the first unread byte equal to ucChar, counted from the
// oldest unread byte (0), or -1. Consumes nothing.
int UARTPeek(unsigned char ucChar);

// bDiscard true: empties the transmit ring at once (bytes already in the
// UART's FIFO still go out). false: waits until the interrupt has moved the
// whole ring into the FIFO; needs interrupts enabled.
void UARTFlushTx(bool bDiscard);

// Empties the receive ring.
void UARTFlushRx(void);

// Unread bytes in the receive ring, 0..127.
int UARTRxBytesAvail(void);

// Bytes that can still be queued in the transmit ring, 0..2047.
int UARTTxBytesFree(void);

// Echo and line editing on (any nonzero value) or off.
void UARTEchoSet(bool bEnable);

// The console's UART interrupt handler; installed by UARTStdioConfig.
void UARTStdioIntHandler(void);

}  // extern "C"
