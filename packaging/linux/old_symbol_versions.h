/* Binds math functions that glibc 2.35 gave new symbol versions to their older ones, so
   code compiled with this header (HarfBuzz, in the packaged launcher) runs on glibc 2.34
   systems (SteamOS among them). The old versions behave the same for our inputs. */
#ifndef CARVELL_OLD_SYMBOL_VERSIONS_H
#define CARVELL_OLD_SYMBOL_VERSIONS_H
__asm__(".symver hypotf,hypotf@GLIBC_2.2.5");
#endif
