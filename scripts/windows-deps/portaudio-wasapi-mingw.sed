# Makes pa_win_wasapi.c use the real Windows SDK headers under mingw-w64 too.
# mingw-w64 spells them in lower case, and its functiondiscoverykeys.h and
# functiondiscoverykeys_devpkey.h share one include guard, so only the latter
# (which has the PKEY_Device_* keys) can be used.
s/^#if defined(_MSC_VER) && (_MSC_VER >= 1400)$/#if (defined(_MSC_VER) \&\& (_MSC_VER >= 1400)) || defined(__MINGW32__)/
s/<Avrt\.h>/<avrt.h>/
s/<Audioclient\.h>/<audioclient.h>/
s/<functiondiscoverykeys\.h>/<functiondiscoverykeys_devpkey.h>/
