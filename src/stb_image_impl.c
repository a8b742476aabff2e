/* The Windows build compiles stb_image itself; Linux links Debian's libstb. */
#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>
