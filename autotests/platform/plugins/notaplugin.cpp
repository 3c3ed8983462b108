// A shared library that is no Qt plugin at all.
extern "C" __attribute__((visibility("default"))) int orv_not_a_plugin()
{
    return 42;
}
