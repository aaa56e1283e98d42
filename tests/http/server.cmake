# Tests of the listener, connections, path normalisation and the response writer.
