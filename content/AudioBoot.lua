-- Audio graph: the drum kit "Kit" plays the KVSampler text of the "sound" domain, fed by the groove
-- player "Groove" (host MIDI passes through it); the kit's main pair goes through "Master" (the
-- host-exposed MasterVolume) and, with the kit's stems, through one peak meter per output group into
-- "Outputs", the 16 host outputs. Params.csv selects the kit pieces of the built kit for the slots (Kit_<slot>_KPSelection,
-- the ids make_kit gives them) and routes their channels (Kit_<slot>_ChannelMixer). Without a kit
-- nothing is built: the root's output stays unconnected and the plug-in is silent.
local kitName = "kit.kvsampler"
if not cpp:resourceExists("sound", kitName, true) then
    return
end
local kitText = cpp:getTextResource("sound", kitName, true)

proc("createBlock", "Kit", "cKVSampler", kitText, "Kit_")

-- The groove player "Groove" sits between the host MIDI and the kit: it passes the host's MIDI on
-- unchanged and adds the pattern it plays (written into Groove_Events_1 by the GUI or a host tool).
cpp:create("Groove_HandlesMidiIn", 1)
cpp:set("Groove_HandlesMidiIn", 1)
proc("createBlock", "Groove", "cMidiPlayer", "", "Groove_")
proc("connect", "inMidi", "Groove.inMidi")
proc("connect", "Groove.outMidi", "Kit.inMidi")

proc("createBlock", "Master", "cGain", "MasterVolume", "Master_")
proc("connect", "Kit.Main", "Master.in")

-- Master (2), Kick, Snare, HiHat, Xtra, Tom 1-4 (1 each), OH, Room, Bus (2 each). Each output group
-- passes a peak meter on its way ("Meter<group>", publishing Meter_<group>_MeasuredPeakL and R for the
-- GUI); a meter passes its audio through untouched.
proc("createBlock", "Outputs", "cMerge", "2,1,1,1,1,1,1,1,1,2,2,2", "Outputs_")
local groups = {
    { "Main", "Master.out" }, { "Kick", "Kit.Kick" }, { "Snare", "Kit.Snare" }, { "HiHat", "Kit.HiHat" },
    { "Xtra", "Kit.Xtra" }, { "Tom1", "Kit.Tom 1" }, { "Tom2", "Kit.Tom 2" }, { "Tom3", "Kit.Tom 3" },
    { "Tom4", "Kit.Tom 4" }, { "OH", "Kit.OH" }, { "Room", "Kit.Room" }, { "Bus", "Kit.Bus" },
}
for i, group in ipairs(groups) do
    local meter = "Meter" .. group[1]
    proc("createBlock", meter, "cPeakMeasure", "", "Meter_" .. group[1] .. "_")
    proc("connect", group[2], meter .. ".in")
    proc("connect", meter .. ".out", string.format("Outputs.i%02d", i - 1))
end
proc("connect", "Outputs.out", "outAudio")
