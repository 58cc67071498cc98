-- Audio graph: the drum kit "Kit" plays the KVSampler text of the "sound" domain, fed by the groove
-- player "Groove" (host MIDI passes through it, after the e-drum mapping); the kit's main pair goes
-- through the effects and "Master" (the host-exposed MasterVolume) and, with the kit's stems, through
-- one peak meter per output group into "Outputs", the 16 host outputs. Params.csv selects the kit
-- pieces of the built kit for the slots (Kit_<slot>_KPSelection, the ids make_kit gives them) and
-- routes their channels (Kit_<slot>_ChannelMixer). Without a kit
-- nothing is built: the root's output stays unconnected and the plug-in is silent.
local kitName = "kit.kvsampler"
if not cpp:resourceExists("sound", kitName, true) then
    return
end
local kitText = cpp:getTextResource("sound", kitName, true)

proc("createBlock", "Kit", "cKVSampler", kitText, "Kit_")

-- Velocity to level, alike for every slot the kit has: the level falls about 1.1 dB for every 5
-- velocities, to 25 dB under full at velocity 20 (the sampler's own curve squares a straight line: 32 dB
-- under there, 7 dB between velocities 10 and 15). make_kit levels the layers of each stroke alike, so
-- changing layer changes the sound and not its level.
for slot in (kitText:match("\nKPSlotName[^\n]*\n(.-)\n%-%-%-") or ""):gmatch("([^\t\n]+)[^\n]*") do
    local prefix = "Kit_" .. slot .. "_"
    if cpp:objectExists(prefix .. "AmpByVelMin") then
        cpp:set(prefix .. "AmpByVelMin", 0.18)
        cpp:set(prefix .. "AmpByVelCurve", 0.3)
    end
end

-- The groove player "Groove" sits between the host MIDI and the kit: it passes the host's MIDI on
-- unchanged and adds the pattern it plays (written into Groove_Events_1 by the GUI or a host tool).
cpp:create("Groove_HandlesMidiIn", 1)
cpp:set("Groove_HandlesMidiIn", 1)
-- Its switches are not part of the state: a host applies a state on its own thread while the audio runs,
-- so a saved Play would start the groove before the load is over. Groove_On and Groove_Chosen carry it.
proc("createBlock", "Groove", "cMidiPlayer", "", "Groove_", false)

-- Changes of these parameters reach the blocks on the audio thread, before the block that reads them.
local function number(name)
    return cpp:get(name) or 0
end
local function follow(names, apply)
    for _, name in ipairs(names) do
        onChange(name, apply)
    end
    apply()
end

-- The user's play switch "Groove_On" (the host parameter) drives the player: while it is on the player
-- follows the host's transport as long as the host plays; a host stop stops it and the next host start
-- plays it again. While it is off the player stays stopped whatever the transport does. The player's own
-- Play and Synced are internal: a synced player sets Play on each host start, which must move no host
-- parameter. Only the face's Play runs it free while the host is stopped: the switch turning on (from a
-- state being loaded, or the host) only arms it then, as nothing tells a load from a host's change here.
local function grooveOn()
    return number("Groove_On") >= 0.5
end
local function syncGroove()
    cpp:set("Groove_Synced", grooveOn() and number("HostIsPlaying") ~= 0 and 1 or 0)
end
follow({ "Groove_On" }, function()
    syncGroove()
    if not grooveOn() then
        cpp:set("Groove_Play", 0)
    elseif number("HostIsPlaying") ~= 0 then
        cpp:set("Groove_Play", 1)
    end
end)
-- Synced is cleared before the player sees the stop, so the player would not stop itself: this does.
onChange("HostIsPlaying", function()
    syncGroove()
    if grooveOn() then
        cpp:set("Groove_Play", number("HostIsPlaying") ~= 0 and 1 or 0)
    end
end)
-- The player's Play set while the switch is off (a host tool's, say) is taken back.
onChange("Groove_Play", function()
    if not grooveOn() and number("Groove_Play") ~= 0 then
        cpp:set("Groove_Play", 0)
    end
end)
-- A loaded state or preset never starts sound by itself: its switch on only arms the groove, which
-- starts with the host's transport or the face's Play; a groove the face ran free stops. The counter
-- rises after the state's values are set, so this comes after their own changes.
onChange("SetStateCounter", function()
    syncGroove()
    cpp:set("Groove_Play", grooveOn() and number("HostIsPlaying") ~= 0 and 1 or 0)
end)

------------------------------------------------------------------------------------------------------
-- Effects and e-drum mapping. The host MIDI passes the mapping filter "EDrum" on its way to the groove
-- player; the kit's main pair passes the chain "Fx" (compressor, then tape) and the reverb send
-- "FxSend", which mixes the reverb "FxVerb" of the chain's output into it. Every one of them is off by
-- default and then leaves what passes through untouched: a switched-off plug is bypassed, the filter
-- does no processing, and a send at 0 pulls only its dry input. The host parameters are
-- Fx_<Effect>_On and Fx_<Effect>_Amount (Comp, Verb, Tape) and Map_EDrum_On. The section gives the
-- nodes the rest of the graph connects: `fx.audioIn`, `fx.audioOut`, `fx.midiIn` and `fx.midiOut`.
local fx = {}
do
    -- The chain's plugs: an "[enabled]" row switches a plug; a row bound to a parameter maps its 0 to 1
    -- onto the plug's value from min to max. The compressor's threshold falls to -30 dB as its amount
    -- rises; its output gives back what it takes from a groove's level, which grows much faster than
    -- the amount (2 dB at half, 10.5 dB at full), so the amount changes the dynamics and not the level
    -- (its automatic make-up would push the peaks that pass before the attack over full scale). The
    -- tape's drive rises from unity (0.125) to four times and the gain after it gives back up to 9 dB.
    cpp:create("Fx_Comp_MakeUp", 0)
    follow({ "Fx_Comp_Amount" }, function()
        cpp:set("Fx_Comp_MakeUp", math.max(0, math.min(1, number("Fx_Comp_Amount"))) ^ 2.4)
    end)
    local chain = table.concat({
        "plug\tparam\tvalue\tmin\tmax",
        "modernSoftComp\t[enabled]\tComp_On",
        "-\tThreshold\tComp_Amount\t0\t-30",
        "-\tRatio\t4",
        "-\tAttack\t8",
        "-\tRelease\t60",
        "-\tOutput\tComp_MakeUp\t0\t10.5",
        "tapeSat\t[enabled]\tTape_On",
        "-\tDrive\tTape_Amount\t0.125\t0.375",
        "-\tLowWarmth\t0.4",
        "gain\t[enabled]\tTape_On",
        "-\tdb\tTape_Amount\t0\t-9",
    }, "\n")
    proc("createBlock", "Fx", "cPlugChain", chain, "Fx_", false)

    -- The reverb is fully wet: the send mixes it in, Mix = 0 (off) keeps only the dry pair.
    local verb = table.concat({
        "plug\tparam\tvalue",
        "roomVerb\tDecay\t0.35",
        "-\tDamp\t0.5",
        "-\tDiffusion\t0.7",
    }, "\n")
    proc("createBlock", "FxVerb", "cPlugChain", verb, "FxVerb_", false)
    proc("createBlock", "FxSend", "cMix", "", "FxSend_", false)
    proc("connect", "Fx.out", "FxSend.i00")
    proc("connect", "Fx.out", "FxVerb.in")
    proc("connect", "FxVerb.out", "FxSend.i01")

    -- E-drum pads to the kit's notes: a pad's note (a common module's default layout) plays the kit
    -- note of its piece, edges and rims included; the GM notes of the second kick (35) and the low
    -- floor tom (41), which grooves from elsewhere use, play the kick and the floor tom. The filter's
    -- parameters are set here, before it is made, so it starts from them: velocities pass unchanged
    -- (full range, modifiers at 0.5), the hi-hat pedal is CC 4, the positional controllers are off.
    local pads = {
        { 36, 36, "KPS_Kick" }, { 35, 36, "KPS_Kick" },
        { 38, 38, "KPS_Snare" }, { 40, 40, "KPS_Snare" }, { 37, 37, "KPS_Snare" },
        { 48, 48, "KPS_Tom1" }, { 50, 48, "KPS_Tom1" },
        { 45, 45, "KPS_Tom2" }, { 47, 45, "KPS_Tom2" },
        { 43, 43, "KPS_Tom3" }, { 58, 43, "KPS_Tom3" }, { 41, 43, "KPS_Tom3" },
        { 42, 42, "KPS_Hihat" }, { 22, 42, "KPS_Hihat" }, { 46, 46, "KPS_Hihat" }, { 26, 46, "KPS_Hihat" },
        { 44, 44, "KPS_Hihat" },
        { 49, 49, "KPS_Cym1" }, { 55, 49, "KPS_Cym1" },
        { 57, 55, "KPS_Cym2" }, { 52, 55, "KPS_Cym2" },
        { 51, 51, "KPS_Ride" }, { 53, 53, "KPS_Ride" },
        { 59, 59, "KPS_Cym3" },
        { 56, 56, "KPS_Xtra" }, { 39, 39, "KPS_Xtra" },
    }
    local function setMap(name, v)
        name = "EDrum_MAP_" .. name
        if not cpp:objectExists(name) then
            cpp:create(name, v)
        end
        cpp:set(name, v)
    end
    -- The table's second row is never read and its first entry is never reached: both are fillers.
    local rows = { "MasterMapNoteNr,KitPieceSlot,ChokeNoteNr", ",,", "-1,KPS_None,0" }
    for key = 0, 127 do
        setMap(string.format("KeyMap_%03d", key), 0)
    end
    for i, pad in ipairs(pads) do
        rows[#rows + 1] = string.format("%d,%s,0", pad[2], pad[3])
        setMap(string.format("KeyMap_%03d", pad[1]), i)
        setMap(string.format("ST%03d_Vel_Modifier", i), 0.5)
    end
    setMap("ST000_Vel_Modifier", 0.5)
    setMap("Global_Vel_Lo", 0)
    setMap("Global_Vel_Hi", 1)
    setMap("CCHihat_PedalControllerNumber", 4)
    setMap("CCHihat_PedalControllerNumber2", 4)
    setMap("PosSnare_ControllerNumber", -1)
    setMap("PosRide_ControllerNumber", -1)
    setMap("PosSnare_VelComp", 0.5)
    setMap("PosRide_VelComp", 0.5)
    -- The pedal window spans 130 ms at the instance's rate: it starts from the rate the engine has now
    -- and follows every later prepare.
    setMap("Internal_SampleRate", number("SampleRate"))
    setMap("Internal_NoProcessing", 1)
    proc("createBlock", "EDrum", "cMidiFilterMap", table.concat(rows, "\n"), "EDrum_", false)

    follow({ "SampleRate" }, function()
        cpp:set("EDrum_MAP_Internal_SampleRate", number("SampleRate"))
    end)
    follow({ "Map_EDrum_On" }, function()
        cpp:set("EDrum_MAP_Internal_NoProcessing", number("Map_EDrum_On") >= 0.5 and 0 or 1)
    end)
    follow({ "Fx_Verb_On", "Fx_Verb_Amount" }, function()
        cpp:set("FxSend_Mix", number("Fx_Verb_On") >= 0.5 and 0.5 * number("Fx_Verb_Amount") or 0)
    end)
    fx.audioIn, fx.audioOut = "Fx.in", "FxSend.o00"
    fx.midiIn, fx.midiOut = "EDrum.inMidi", "EDrum.outMidi"
end
------------------------------------------------------------------------------------------------------

------------------------------------------------------------------------------------------------------
-- The kit's mixer. Every sample of the kit plays on a slot's first mixer channel ("Main"), which feeds
-- the main pair and the piece's stem alike. The cymbals sit where the drummer hears them: crash and
-- splash left of centre, the rides right (pan 0 to 1, 0.5 the centre); the pan law raises the nearer
-- side of a mono sample more than it lowers the other, so each level (0.5 is 0 dB) keeps the power the
-- centred cymbal had. A piece's mute needs nothing here: the sampler skips its new notes and fades what
-- still rings out within a few milliseconds, and back in when the piece is unmuted.
do
    local placed = {
        Crash = { pan = 0.35, level = 0.416 },
        Splash = { pan = 0.275, level = 0.394 },
        Ride = { pan = 0.7, level = 0.4 },
        Ride24 = { pan = 0.65, level = 0.416 },
    }
    for slot, place in pairs(placed) do
        cpp:set("Kit_" .. slot .. "_Main_Pan", place.pan)
        cpp:set("Kit_" .. slot .. "_Main_Level", place.level)
    end
end
------------------------------------------------------------------------------------------------------

proc("connect", "inMidi", fx.midiIn)
proc("connect", fx.midiOut, "Groove.inMidi")
proc("connect", "Groove.outMidi", "Kit.inMidi")

-- Main keeps headroom: any four pieces struck together at full velocity peak below -1 dBFS, with the
-- effects off or on. The factor is a second term of Master's gain, folded into the level that block
-- hands on, so it adds no block and no pass over the samples of its own.
cpp:create("Master_Headroom", 1)
cpp:set("Master_Headroom", 10 ^ (-7 / 20))
proc("createBlock", "Master", "cGain", "MasterVolume*Master_Headroom", "Master_")
proc("connect", "Kit.Main", fx.audioIn)
proc("connect", fx.audioOut, "Master.in")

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
