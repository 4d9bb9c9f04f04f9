/* The squashfs library is built with every decompressor it knows; this
 * runtime reads zstd images only (image.c refuses the others before any
 * block is read). These stand in for the other libraries at link time, so
 * the program carries none of them; each reports failure if ever called. */
#include <stddef.h>

int LZ4_decompress_safe(const char *src, char *dst, int src_size, int dst_cap)
{
    (void)src, (void)dst, (void)src_size, (void)dst_cap;
    return -1;
}

int lzo1x_decompress_safe(const unsigned char *src, unsigned long src_len, unsigned char *dst,
                          unsigned long *dst_len, void *wrk)
{
    (void)src, (void)src_len, (void)dst, (void)dst_len, (void)wrk;
    return -1;
}

int lzma_stream_buffer_decode(void *memlimit, unsigned flags, const void *allocator, const unsigned char *in,
                              size_t *in_pos, size_t in_size, unsigned char *out, size_t *out_pos, size_t out_size)
{
    (void)memlimit, (void)flags, (void)allocator, (void)in, (void)in_pos, (void)in_size;
    (void)out, (void)out_pos, (void)out_size;
    return 11; /* a program error, never "ok" */
}

int uncompress(unsigned char *dst, unsigned long *dst_len, const unsigned char *src, unsigned long src_len)
{
    (void)dst, (void)dst_len, (void)src, (void)src_len;
    return -3; /* a data error */
}
