// Loads the module once per test and gives each test a fresh record with
// the test host's routines registered.
#ifndef PDFI_TESTS_MODULE_FIXTURE_H
#define PDFI_TESTS_MODULE_FIXTURE_H

#include <gtest/gtest.h>

#include <string>

#include "filter/pdfi_proc.h"
#include "module_loader.h"
#include "test_host.h"

class ModuleTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(pdfi_module_load(&module, pdfi_default_module_path(), &error)) << error;
        proc = module.allocProc();
        ASSERT_NE(proc, nullptr);
        host.attach(module, proc);
    }

    void TearDown() override
    {
        // GoogleTest runs TearDown even when an assertion stopped SetUp, so proc may still be
        // null. The stream is closed before the record it is given is freed, and the module is
        // unloaded last because both calls run its code.
        if (proc != nullptr) {
            module.streamClose(host.stream(), proc);
            module.freeProc(proc);
        }
        pdfi_module_unload(&module);
    }

    int32_t open()
    {
        uint8_t fileInfo[16] = {};
        return module.streamOpen(host.stream(), PdfiFileTypeId, 0, fileInfo, proc);
    }

    template <typename Fn> Fn fn(const char *name)
    {
        Fn f = pdfi_module_fn<Fn>(module, name);
        // EXPECT, because ASSERT returns without a value and so cannot be used in a function that
        // returns one; the caller still gets the null pointer.
        EXPECT_NE(f, nullptr) << name;
        return f;
    }

    PdfiModule module;
    PdfiProc *proc = nullptr;
    TestHost host;
};

#endif
