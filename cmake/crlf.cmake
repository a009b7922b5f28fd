# Copies the text file IN to OUT with CR LF line ends (a file that has them already is copied
# as it is).
file(READ ${IN} text)
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${OUT} "${text}")
