/* The Windows build and the packaged Linux launcher compile stb_image themselves; the
   development build on Linux links Debian's libstb. */
#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>
