/* The C library's headers include a list of unimplemented functions per ABI, and Debian's mipsel
 * toolchain ships the list for hard float only. Nothing in this library uses those markers, so
 * for the soft-float compile check the list is empty. */
