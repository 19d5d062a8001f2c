// A test suite over one linked image: the ELF file is read once for all of
// the suite's tests and kept until the suite ends.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "elf/elf_file.h"

class ElfImageSuite : public ::testing::Test {
protected:
    // For the derived suite's SetUpTestSuite.
    static void LoadImage(const std::string& path) {
        auto result = emu::ElfFile::read(path);
        ASSERT_TRUE(result.ok()) << result.error();
        s_elf = std::make_unique<emu::ElfFile>(std::move(result.value()));
    }
    static void TearDownTestSuite() { s_elf.reset(); }

    static const emu::ElfFile& elf() { return *s_elf; }

private:
    inline static std::unique_ptr<emu::ElfFile> s_elf;
};
