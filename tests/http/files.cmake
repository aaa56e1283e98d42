# Tests of file sending, sniffing and form decoding.
