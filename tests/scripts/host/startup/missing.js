// never run: the option names a script that does not exist
