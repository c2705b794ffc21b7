// never run: the -f option with an empty value loads boot.js
