// Console echo: a small image beside the reset test that exercises the
// console's input side. It reads lines and answers each one; a few lines are
// commands that reach the other input operations:
//
//   echo off | echo on   switch the console's echo and line editing
//   avail                print how many unread bytes the receive ring holds
//   peek C               print the position of the first unread byte C (or -1)
//   getc N               take the next N bytes one by one and print them in hex
//   txfree               print how many bytes the transmit ring has free
//   flush tx             print a line longer than the FIFO, wait until the
//                        transmit ring is empty, then print its free count
//   drop tx              print that line, drop what of it the transmit ring
//                        still holds, then say so
//   flush rx             drop the unread bytes, then print how many are unread
//
// Any other line is printed back as "line <length>: <text>".

#include <stdint.h>

#include "board_config.h"
#include "chip/gpio.h"
#include "chip/hw_memmap.h"
#include "chip/rom.h"
#include "chip/sysctl.h"
#include "utils/uartstdio.h"

namespace {

constexpr uint32_t kLineBytes = 32;

// True if pcLine begins with pcPrefix; *ppcRest then points past it.
bool StartsWith(const char* pcLine, const char* pcPrefix, const char** ppcRest) {
    while (*pcPrefix != '\0') {
        if (*pcLine++ != *pcPrefix++) {
            return false;
        }
    }
    *ppcRest = pcLine;
    return true;
}

bool Equals(const char* pcLine, const char* pcWord) {
    const char* pcRest = nullptr;
    return StartsWith(pcLine, pcWord, &pcRest) && *pcRest == '\0';
}

uint32_t ParseCount(const char* pcText) {
    uint32_t ui32Value = 0;
    while (*pcText >= '0' && *pcText <= '9') {
        ui32Value = ui32Value * 10 + static_cast<uint32_t>(*pcText++ - '0');
    }
    return ui32Value;
}

void OpenConsole() {
    const uint32_t ui32SysClock = SysCtlClockFreqSet(board::kSysClockConfig, board::kSysClockHz);
    ROM_SysCtlPeripheralEnable(SYSCTL_PERIPH_GPIOA);
    while (!ROM_SysCtlPeripheralReady(SYSCTL_PERIPH_GPIOA)) {
    }
    ROM_GPIOPinConfigure(GPIO_PA0_U0RX);
    ROM_GPIOPinConfigure(GPIO_PA1_U0TX);
    ROM_GPIOPinTypeUART(hw::GPIO_PORTA_BASE, GPIO_PIN_0 | GPIO_PIN_1);
    UARTStdioConfig(board::kConsolePort, board::kConsoleBaud, ui32SysClock);
}

void TakeBytes(uint32_t ui32Count) {
    for (uint32_t ui32Idx = 0; ui32Idx < ui32Count; ui32Idx++) {
        UARTprintf("getc %x\n", UARTgetc());
    }
}

// Both transmit flushes, each behind output that fills the ring.
void FlushTx(bool bDiscard) {
    UARTprintf("0123456789abcdefghijklmnopqrstuvwxyz\n");
    UARTFlushTx(bDiscard);
    if (bDiscard) {
        UARTprintf("dropped\n");
    } else {
        UARTprintf("flush tx %d\n", UARTTxBytesFree());
    }
}

void Answer(const char* pcLine, int iLength) {
    const char* pcRest = nullptr;
    if (Equals(pcLine, "echo off")) {
        UARTEchoSet(false);
        UARTprintf("echo is off\n");
    } else if (Equals(pcLine, "echo on")) {
        UARTEchoSet(true);
        UARTprintf("echo is on\n");
    } else if (Equals(pcLine, "avail")) {
        UARTprintf("avail %d\n", UARTRxBytesAvail());
    } else if (StartsWith(pcLine, "peek ", &pcRest) && pcRest[0] != '\0') {
        UARTprintf("peek %d\n", UARTPeek(static_cast<unsigned char>(pcRest[0])));
    } else if (Equals(pcLine, "txfree")) {
        UARTprintf("txfree %d\n", UARTTxBytesFree());
    } else if (Equals(pcLine, "flush tx")) {
        FlushTx(false);
    } else if (Equals(pcLine, "drop tx")) {
        FlushTx(true);
    } else if (Equals(pcLine, "flush rx")) {
        UARTFlushRx();
        UARTprintf("flush rx %d\n", UARTRxBytesAvail());
    } else if (StartsWith(pcLine, "getc ", &pcRest)) {
        TakeBytes(ParseCount(pcRest));
    } else {
        UARTprintf("line %d: %s\n", iLength, pcLine);
    }
}

}  // namespace

int main() {
    OpenConsole();
    UARTprintf("Console echo\n");
    char pcLine[kLineBytes];
    for (;;) {
        UARTprintf("> ");
        const int iLength = UARTgets(pcLine, sizeof(pcLine));
        Answer(pcLine, iLength);
    }
}
