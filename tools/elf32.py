"""Minimal ELF32 little-endian reader for the build's reports.

Only what the size report and the stack budget need: section headers and
the symbol table. Raises ValueError with a readable message on a file that
is not a 32-bit little-endian ELF.
"""
import struct

SHF_WRITE = 0x1
SHF_ALLOC = 0x2
SHF_EXECINSTR = 0x4
SHT_NOBITS = 8
SHT_SYMTAB = 2
STT_FUNC = 2


class Section:
    def __init__(self, name, sh_type, flags, addr, offset, size):
        self.name = name
        self.type = sh_type
        self.flags = flags
        self.addr = addr
        self.offset = offset
        self.size = size
        self.load_addr = addr

    @property
    def allocated(self):
        return bool(self.flags & SHF_ALLOC)

    @property
    def occupies_file(self):
        return self.type != SHT_NOBITS


class Symbol:
    def __init__(self, name, value, size, sym_type):
        self.name = name
        self.value = value
        self.size = size
        self.type = sym_type


class Elf32:
    def __init__(self, path):
        with open(path, "rb") as f:
            self.data = f.read()
        d = self.data
        if len(d) < 52 or d[:4] != b"\x7fELF":
            raise ValueError(f"{path}: not an ELF file")
        if d[4] != 1 or d[5] != 1:
            raise ValueError(f"{path}: not a 32-bit little-endian ELF file")
        (self.entry, phoff, shoff, _flags, _ehsize, phentsize, phnum, shentsize, shnum,
         shstrndx) = struct.unpack_from("<IIIIHHHHHH", d, 24)
        self.sections = self._read_sections(shoff, shentsize, shnum, shstrndx)
        self._apply_load_addresses(phoff, phentsize, phnum)
        self.symbols = self._read_symbols()

    def _read_sections(self, shoff, shentsize, shnum, shstrndx):
        raw = [struct.unpack_from("<IIIIIIIIII", self.data, shoff + i * shentsize) for i in range(shnum)]
        strtab_off = raw[shstrndx][4]
        sections = []
        for name_off, sh_type, flags, addr, offset, size, link, _info, _align, _entsize in raw:
            s = Section(self._cstr(strtab_off + name_off), sh_type, flags, addr, offset, size)
            s.link = link
            sections.append(s)
        return sections

    def _apply_load_addresses(self, phoff, phentsize, phnum):
        # A section's load address differs from its run address when a
        # segment's physical address does (the initial image of .data).
        for i in range(phnum):
            p_type, p_offset, p_vaddr, p_paddr, p_filesz, _memsz, _flags, _align = struct.unpack_from(
                "<IIIIIIII", self.data, phoff + i * phentsize)
            if p_type != 1:
                continue
            for s in self.sections:
                if s.allocated and s.occupies_file and s.size and p_offset <= s.offset < p_offset + p_filesz:
                    s.load_addr = s.addr - p_vaddr + p_paddr

    def _read_symbols(self):
        symbols = {}
        for symtab in (s for s in self.sections if s.type == SHT_SYMTAB):
            strtab = self.sections[symtab.link]
            for off in range(symtab.offset, symtab.offset + symtab.size, 16):
                name_off, value, size, info, _other, _shndx = struct.unpack_from("<IIIBBH", self.data, off)
                name = self._cstr(strtab.offset + name_off)
                if name:
                    symbols.setdefault(name, Symbol(name, value, size, info & 0xF))
        return symbols

    def _cstr(self, off):
        end = self.data.index(b"\0", off)
        return self.data[off:end].decode("utf-8", "replace")

    def section(self, name):
        return next((s for s in self.sections if s.name == name), None)
