// Full stacks for every allocation in this test program. Qt Quick's software
// renderer leaves a loaded image and its texture behind at exit; the frames
// that name it (see tests/lsan.supp) are lost to the fast unwinder, which stops
// at the first Qt frame built without frame pointers.
extern "C" const char *__asan_default_options()
{
    return "fast_unwind_on_malloc=0";
}
