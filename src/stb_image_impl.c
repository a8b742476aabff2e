/* The Windows build and the icon fuzzer (for coverage) compile stb_image itself; Linux links Debian's libstb. */
#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>
