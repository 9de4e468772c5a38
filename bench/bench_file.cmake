# Writes OUT: 102,400 bytes of text for the bridge benchmark's same-origin fetch.
string(REPEAT "0123456789abcdef" 6400 body)
file(WRITE ${OUT} "${body}")
