// A shared object with a plugin's file name but no Qt plugin in it.

extern "C" int quarnNotAPlugin()
{
    return 1;
}
