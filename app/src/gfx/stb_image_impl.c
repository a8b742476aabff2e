/* The Windows build, the packaged Linux launcher and the icon fuzzer (for coverage) compile
   stb_image themselves; the development build on Linux links Debian's libstb. */
#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>
