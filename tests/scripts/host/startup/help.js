// never run: -h prints the usage and ends
