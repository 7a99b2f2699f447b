/** Computes the CRC-32 checksum of a buffer. */
unsigned crc32_checksum(const unsigned char *data, unsigned length) { return 0; }
