/* Layout of the stub: the sections it needs and nothing more.
   Code and read-only data share .text, so the file pads one section instead
   of two; zero-initialised data (the state record and the CRC tables) lies
   in .bss and takes no bytes of the file; the little initialised writable
   data (the header record) goes at the end of the writable import section
   rather than into a padded section of its own. Dropped: the unwind tables that
   come with the libraries (nothing unwinds: the stub has no exceptions and
   its one non-local exit is longjmp), and the compiler's identification
   strings in .rdata$zzz. The import table, resources and base relocations
   stay as the linker makes them, so the image keeps address-space
   randomisation. */
OUTPUT_FORMAT(pei-i386)
SECTIONS
{
  . = SIZEOF_HEADERS;
  . = ALIGN(__section_alignment__);
  .text __image_base__ + (__section_alignment__ < 0x1000 ? . : __section_alignment__) :
  {
    *(.text)
    *(SORT(.text$*))
    *(.text.*)
    *(.rdata)
    *(SORT(.rdata$*))
    *(.rodata .rodata.*)
  }
  .bss BLOCK(__section_alignment__) :
  {
    *(.bss)
    *(SORT(.bss$*))
    *(COMMON)
  }
  /DISCARD/ :
  {
    *(.eh_frame*)
    *(.rdata$zzz)
    *(.debug$S)
    *(.debug$T)
    *(.debug$F)
    *(.drectve)
    *(.note.GNU-stack)
    *(.gnu.lto_*)
  }
  .idata BLOCK(__section_alignment__) :
  {
    KEEP (SORT(*)(.idata$2))
    KEEP (SORT(*)(.idata$3))
    /* These zeroes mark the end of the import list. */
    LONG (0); LONG (0); LONG (0); LONG (0); LONG (0);
    KEEP (SORT(*)(.idata$4))
    __IAT_start__ = .;
    KEEP (SORT(*)(.idata$5))
    __IAT_end__ = .;
    KEEP (SORT(*)(.idata$6))
    KEEP (SORT(*)(.idata$7))
    /* The initialised writable data (only the header record) shares this
       writable section instead of padding a section of its own. */
    *(.data)
    *(SORT(.data$*))
  }
  .rsrc BLOCK(__section_alignment__) : SUBALIGN(4)
  {
    KEEP (*(.rsrc))
    KEEP (*(.rsrc$*))
  }
  .reloc BLOCK(__section_alignment__) :
  {
    *(.reloc)
  }
}
