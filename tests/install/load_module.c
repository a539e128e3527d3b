/* A host in C, built against the installed headers: loads the installed
 * module by the path given, fetches the routine table and checks that a
 * slot leads to a working routine. */
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

#include "pdfi.h"

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: load_module MODULE\n");
        return 2;
    }
    void *handle = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (handle == NULL) {
        fprintf(stderr, "%s\n", dlerror());
        return 1;
    }
    void **(*getRtns)(void **, uint32_t);
    void *symbol = dlsym(handle, "VwGetRtns");
    void *allocSymbol = dlsym(handle, "VwAllocProc");
    if (symbol == NULL || allocSymbol == NULL) {
        fprintf(stderr, "%s: VwGetRtns or VwAllocProc missing\n", argv[1]);
        return 1;
    }
    memcpy(&getRtns, &symbol, sizeof getRtns);

    void *table[PdfiRoutineTableSlots] = {0};
    int status = 0;
    /* Version 29: every slot written. */
    if (getRtns(table, 29) != table) {
        fprintf(stderr, "VwGetRtns did not return the table\n");
        status = 1;
    } else if (table[VwSlotAllocProc] != allocSymbol || table[VwSlotFreeProc] == NULL) {
        fprintf(stderr, "the allocation slots do not hold the module's routines\n");
        status = 1;
    } else {
        VwAllocProcFn allocProc;
        VwFreeProcFn freeProc;
        memcpy(&allocProc, &table[VwSlotAllocProc], sizeof allocProc);
        memcpy(&freeProc, &table[VwSlotFreeProc], sizeof freeProc);
        PdfiProc *proc = allocProc();
        if (proc == NULL) {
            fprintf(stderr, "VwAllocProc through the table gave no record\n");
            status = 1;
        }
        freeProc(proc);
    }
    dlclose(handle);
    if (status == 0)
        printf("%s: routine table filled, VwAllocProc works\n", argv[1]);
    return status;
}
