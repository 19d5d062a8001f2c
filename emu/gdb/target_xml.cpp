/*
 * Describes the core's registers in two forms: an XML text from which GDB learns their names,
 * widths and numbers, and a lookup from such a number to the register the target keeps. The
 * session serves the text in chunks and goes through the lookup to read or write a register. The
 * two have to agree, so a change of order or width in one needs the same change in the other.
 */
#include "gdb/target_xml.h"

namespace emu::gdb {

// Feature names are the ones GDB's ARM support looks for: the M-profile core
// registers, the VFP's 16 double registers (GDB shows s0..s31 as halves of
// them) and the M-profile system registers. Register numbers follow the order
// of the listing.
std::string_view TargetXml() {
    // The text starts right after the parenthesis because an XML declaration may have nothing
    // before it. The entries carry no numbers, so GDB counts them: r0 is 0, xpsr 16, d0 17, fpscr
    // 33, msp 34 and control 39. The view points at a literal and stays valid for the whole run.
    return R"(<?xml version="1.0"?>
<!DOCTYPE target SYSTEM "gdb-target.dtd">
<target version="1.0">
  <architecture>arm</architecture>
  <feature name="org.gnu.gdb.arm.m-profile">
    <reg name="r0" bitsize="32" type="uint32"/>
    <reg name="r1" bitsize="32" type="uint32"/>
    <reg name="r2" bitsize="32" type="uint32"/>
    <reg name="r3" bitsize="32" type="uint32"/>
    <reg name="r4" bitsize="32" type="uint32"/>
    <reg name="r5" bitsize="32" type="uint32"/>
    <reg name="r6" bitsize="32" type="uint32"/>
    <reg name="r7" bitsize="32" type="uint32"/>
    <reg name="r8" bitsize="32" type="uint32"/>
    <reg name="r9" bitsize="32" type="uint32"/>
    <reg name="r10" bitsize="32" type="uint32"/>
    <reg name="r11" bitsize="32" type="uint32"/>
    <reg name="r12" bitsize="32" type="uint32"/>
    <reg name="sp" bitsize="32" type="data_ptr"/>
    <reg name="lr" bitsize="32" type="uint32"/>
    <reg name="pc" bitsize="32" type="code_ptr"/>
    <reg name="xpsr" bitsize="32" type="uint32"/>
  </feature>
  <feature name="org.gnu.gdb.arm.vfp">
    <reg name="d0" bitsize="64" type="ieee_double" group="float"/>
    <reg name="d1" bitsize="64" type="ieee_double" group="float"/>
    <reg name="d2" bitsize="64" type="ieee_double" group="float"/>
    <reg name="d3" bitsize="64" type="ieee_double" group="float"/>
    <reg name="d4" bitsize="64" type="ieee_double" group="float"/>
    <reg name="d5" bitsize="64" type="ieee_double" group="float"/>
    <reg name="d6" bitsize="64" type="ieee_double" group="float"/>
    <reg name="d7" bitsize="64" type="ieee_double" group="float"/>
    <reg name="d8" bitsize="64" type="ieee_double" group="float"/>
    <reg name="d9" bitsize="64" type="ieee_double" group="float"/>
    <reg name="d10" bitsize="64" type="ieee_double" group="float"/>
    <reg name="d11" bitsize="64" type="ieee_double" group="float"/>
    <reg name="d12" bitsize="64" type="ieee_double" group="float"/>
    <reg name="d13" bitsize="64" type="ieee_double" group="float"/>
    <reg name="d14" bitsize="64" type="ieee_double" group="float"/>
    <reg name="d15" bitsize="64" type="ieee_double" group="float"/>
    <reg name="fpscr" bitsize="32" type="int" group="float"/>
  </feature>
  <feature name="org.gnu.gdb.arm.m-system">
    <reg name="msp" bitsize="32" type="data_ptr" group="system"/>
    <reg name="psp" bitsize="32" type="data_ptr" group="system"/>
    <reg name="primask" bitsize="32" type="uint32" group="system"/>
    <reg name="basepri" bitsize="32" type="uint32" group="system"/>
    <reg name="faultmask" bitsize="32" type="uint32" group="system"/>
    <reg name="control" bitsize="32" type="uint32" group="system"/>
  </feature>
</target>
)";
}

// The ranges are tested in ascending order, and each test relies on the ones before it having
// failed.
std::optional<GdbRegister> LookUpRegister(unsigned number) {
    if (number <= kGdbXpsr) return GdbRegister{4, static_cast<CoreReg>(number)};
    // Double n starts at single 2n: d3 is number 20, which gives S6, and the caller adds S7 as the
    // high half.
    if (number < kGdbFpscr) return GdbRegister{8, SReg(2 * (number - kGdbD0))};
    if (number == kGdbFpscr) return GdbRegister{4, CoreReg::Fpscr};
    if (number < kGdbRegCount) {
        // CoreReg has these registers before Fpscr but GDB numbers them after it, so they are
        // counted from Msp: 36 is 2 past msp and gives Primask.
        return GdbRegister{4, static_cast<CoreReg>(static_cast<unsigned>(CoreReg::Msp) + (number - kGdbMsp))};
    }
    return std::nullopt;
}

}  // namespace emu::gdb
