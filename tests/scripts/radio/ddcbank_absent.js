// The DDC bank classes are built into the program but no task installs them.
print("DDCBank " + typeof DDCBank + ", DDCBankChannel " + typeof DDCBankChannel + ", Hub " + typeof Hub);
