// JSRadio methods on a device and on objects without one.
var r = Soapy.makeDevice({query: "driver=simradio,hw_serial=M1,gain_max=60", settings: "bandwidth=1.5M"});
print("rate " + r.getRxSampleRate() + " freq " + r.getRxCenterFreq() + " MHz");
print("range " + r.getMinRxFreq() + " - " + r.getMaxRxFreq() + " MHz, stages " + r.getGainStageCount());
print("gain " + r.getMinGain() + " .. " + r.getMaxGain() + " channels " + r.getChannelCount());
print("tune " + r.setRxCenterFreq(433.92) + " -> " + r.getRxCenterFreq());
print("tune out of range " + r.setRxCenterFreq(7000) + " -> " + r.getRxCenterFreq());
print("tune 0 " + r.setRxCenterFreq(0) + ", NaN " + r.setRxCenterFreq("abc"));
print("rate 1M " + r.setRxSampleRate(1000000) + " -> " + r.getRxSampleRate());
print("rate 0 " + r.setRxSampleRate(0) + ", -5 " + r.setRxSampleRate(-5));
try {
    r.setRxSampleRate("fast");
} catch (e) {
    print("thrown: " + e);
}
print("setGain " + r.setGain(22.5) + ", stage " + r.setGain(30, 1));
try {
    r.setGain();
} catch (e) {
    print("thrown: " + e);
}
print("clock " + r.setExternalClockRef() + " " + r.setExternalClockRef(true) + " " + r.setExternalClockRef(false));
print("tx " + r.hasTX() + " " + r.txOn(433.92, 250000) + " " + r.txData(r) + " " + r.txOff());
print("tx gain " + r.getMinTXGain() + " .. " + r.getMaxTXGain() + " set " + r.setTxGain(12) + " -> " + r.getTxGain());
print("tx gain without argument " + r.setTxGain());
r.dump();

var rx = Soapy.makeDevice({query: "driver=simradio,hw_serial=M2,tx_channels=0"});
print("receiver only: setTxGain " + rx.setTxGain(5) + " getTxGain " + rx.getTxGain());

var none = new JSRadio(42);
print("no native: [" + none.getKey() + "] " + none.isValid() + " " + none.isAvailable() + " " +
      none.getChannelCount() + " " + none.getRxSampleRate() + " " + none.setRxSampleRate(1) + " " +
      none.getRxCenterFreq() + " " + none.setRxCenterFreq(100) + " " + none.getMinRxFreq() + " " +
      none.getGainStageCount() + " " + none.setGain() + " " + none.Capture(10) + " " + none.captureSubBand(1, 2, 3) +
      " " + none.multiCapture([{center_freq_mhz: 100, samples: 10}]) + " " + none.txOff() + " " +
      none.setTxGain(1) + " " + none.getMaxTXGain());
none.dump();
