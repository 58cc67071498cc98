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

-- What the content sets on the kit's slots is their default too: a state that lacks a member (a preset
-- saved with fewer, a host's partial state) sets it to its default, which is then the content's mix and
-- not the sampler's.
local function setWithDefault(name, value)
    cpp:set(name, value)
    if cpp:objectExists(name .. ".Default") then
        cpp:set(name .. ".Default", value)
    end
end

-- Velocity to level, alike for every slot the kit has: the level falls about 1.1 dB for every 5
-- velocities, to 25 dB under full at velocity 20 (the sampler's own curve squares a straight line: 32 dB
-- under there, 7 dB between velocities 10 and 15). make_kit levels the layers of each stroke alike, so
-- changing layer changes the sound and not its level.
for slot in (kitText:match("\nKPSlotName[^\n]*\n(.-)\n%-%-%-") or ""):gmatch("([^\t\n]+)[^\n]*") do
    local prefix = "Kit_" .. slot .. "_"
    if cpp:objectExists(prefix .. "AmpByVelMin") then
        setWithDefault(prefix .. "AmpByVelMin", 0.18)
        setWithDefault(prefix .. "AmpByVelCurve", 0.3)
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
-- player; the kit's main pair passes the compressor "FxComp", the tape "FxTape" and the reverb "FxVerb",
-- in that order. Every one of them is off by default and then leaves what passes through untouched: the
-- compressor rests with a threshold no sound reaches and no make-up, the tape's and the reverb's sides
-- give silence beside dry roads at full gain (a side at rest so is cut from the graph, and costs
-- nothing until its switch opens it), and the filter does no processing. The host parameters
-- are Fx_<Effect>_On and Fx_<Effect>_Amount (Comp, Verb, Tape) and Map_EDrum_On. A switch glides, so
-- toggling an effect while the kit rings takes no step: the compressor's threshold and make-up glide to
-- their places, and the tape and the reverb cross-fade with their dry roads (the gain plugs' one-pole
-- glide of about 16 ms, the same on both sides). The section gives the nodes the rest of the graph
-- connects: `fx.audioIn`, `fx.audioOuts`, `fx.midiIn` and `fx.midiOut`.
local fx = {}
do
    local function amountOf(name)
        return math.max(0, math.min(1, number(name)))
    end
    local function isOn(name)
        return number(name) >= 0.5
    end
    -- What the switches and amounts set, made before the chains that read them.
    local settings = {
        "Comp_Threshold", "Comp_Release", "Comp_MakeUp", "Tape_Wet", "Tape_Run", "Tape_Drive", "Tape_Trim",
        "Verb_Wet",
    }
    for _, name in ipairs(settings) do
        cpp:create("Fx_" .. name, 0)
    end
    -- The chains' rows bound to a parameter map its 0 to 1 onto the plug's value from min to max. The
    -- compressor's threshold falls to -30 dB as its amount rises; the make-up after it gives back what
    -- it takes from a groove's level, as far as the peaks that pass before its 8 ms attack leave
    -- headroom (at full amount a stroke's first milliseconds pass nearly untouched). Off, it heads for a
    -- threshold of +48 dB with no make-up and a shorter release, so what it took eases back while the
    -- make-up glides away; once its gain is back at exactly 1 the chain bypasses it.
    local function compMakeUp(amount)
        return math.min(8.3 * amount ^ 2.2, 7.75 * amount ^ 1.55)
    end
    follow({ "Fx_Comp_On", "Fx_Comp_Amount" }, function()
        local on, amount = isOn("Fx_Comp_On"), amountOf("Fx_Comp_Amount")
        cpp:set("Fx_Comp_Threshold", ((on and -30 * amount or 48) + 96) / 192)
        cpp:set("Fx_Comp_Release", on and 1 or 0)
        cpp:set("Fx_Comp_MakeUp", on and compMakeUp(amount) / 12 or 0)
    end)
    local comp = table.concat({
        "plug\tparam\tvalue\tmin\tmax",
        "modernSoftComp\t[enabled]\tComp_On",
        "-\tThreshold\tComp_Threshold\t-96\t96",
        "-\tRatio\t4",
        "-\tAttack\t8",
        "-\tRelease\tComp_Release\t10\t60",
        "gain\tdb\tComp_MakeUp\t0\t12",
    }, "\n")
    proc("createBlock", "FxComp", "cPlugChain", comp, "Fx_", false)

    -- The tape's drive rises from unity to four times (a gain ahead of it, so it glides as the switch
    -- and the trim do); the gain after it keeps the level of a groove where it is with the tape off, at
    -- every drive (its tone stays: more below 60 Hz, less up to 250 Hz). Its output fades in and out with
    -- the switch; drive and trim follow the amount only while it is on, so a road fading out keeps them.
    -- The tape is bypassed until it is first switched on and runs from then on: its fade-out needs it,
    -- and nothing here tells when that ends.
    local function tapeTrim(amount)
        return -4 - 12.2 * amount + 2 * amount * amount
    end
    follow({ "Fx_Tape_On", "Fx_Tape_Amount" }, function()
        cpp:set("Fx_Tape_Wet", isOn("Fx_Tape_On") and 1 or 0)
        if isOn("Fx_Tape_On") then
            local amount = amountOf("Fx_Tape_Amount")
            cpp:set("Fx_Tape_Run", 1)
            cpp:set("Fx_Tape_Drive", amount)
            cpp:set("Fx_Tape_Trim", (tapeTrim(amount) + 24) / 24)
        end
    end)
    local tape = table.concat({
        "plug\tparam\tvalue\tmin\tmax",
        "gain\tdb\tTape_Drive\t0\t12.0411998",
        "tapeSat\t[enabled]\tTape_Run",
        "-\tDrive\t0.125",
        "-\tLowWarmth\t0.4",
        "gain\tdb\tTape_Trim\t-24\t0",
        "gain\tgain\tTape_Wet\t0\t1",
    }, "\n")
    proc("createBlock", "FxTape", "cPlugChain", tape, "Fx_", false)

    -- The reverb is fully wet: its share of the mix (up to half) feeds it, and the dry road gives up as
    -- much. Switched off, what still rings of it dies away.
    follow({ "Fx_Verb_On", "Fx_Verb_Amount" }, function()
        cpp:set("Fx_Verb_Wet", isOn("Fx_Verb_On") and 0.5 * amountOf("Fx_Verb_Amount") or 0)
    end)
    local verb = table.concat({
        "plug\tparam\tvalue\tmin\tmax",
        "gain\tgain\tVerb_Wet\t0\t1",
        "roomVerb\tDecay\t0.35",
        "-\tDamp\t0.5",
        "-\tDiffusion\t0.7",
    }, "\n")
    proc("createBlock", "FxVerb", "cPlugChain", verb, "Fx_", false)

    -- Tape and reverb each cross-fade with a dry road: a gain of the effect's share on the effect's side
    -- (after the tape, whose tone would change with its input's level; before the reverb, which then
    -- rests once its tail has died away) and of 1 less the share on the dry road, both gliding alike.
    -- Both roads meet at the inputs that follow.
    local from = { "FxComp.out" }
    for _, effect in ipairs({ "Tape", "Verb" }) do
        local dry = "Fx" .. effect .. "Dry"
        local road = "plug\tparam\tvalue\tmin\tmax\ngain\tgain\t" .. effect .. "_Wet\t1\t0"
        proc("createBlock", dry, "cPlugChain", road, "Fx_", false)
        for _, source in ipairs(from) do
            proc("connect", source, dry .. ".in")
            proc("connect", source, "Fx" .. effect .. ".in")
        end
        from = { dry .. ".out", "Fx" .. effect .. ".out" }
    end
    fx.audioIn, fx.audioOuts = "FxComp.in", from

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
    fx.midiIn, fx.midiOut = "EDrum.inMidi", "EDrum.outMidi"
end
------------------------------------------------------------------------------------------------------

------------------------------------------------------------------------------------------------------
-- The kit's mixer. Every sample of the kit plays on a slot's first mixer channel ("Main"), which feeds
-- the main pair and the piece's stem alike. The pieces sit where the drummer hears them (pan 0 to 1,
-- 0.5 the centre): the hi-hat left, the toms from the high tom left of centre to the floor tom right,
-- crash and splash left of centre, the rides right; kick, snare and the rest stay in the centre. The pan
-- law raises the nearer side of a mono sample more than it lowers the other, so each level keeps the
-- power the centred piece had. A mono stem takes the Main channel's left side: a gain after it gives
-- back what the placement moved, so the piece's own output sounds as it does centred. Only the slots the
-- kit has are placed (a kit of fewer pieces has no parameters for the others). A piece's mute needs
-- nothing here: the sampler skips its new notes and fades what still rings out within a few
-- milliseconds, and back in when the piece is unmuted.
local stemGains = {}
do
    local placed = {
        HiHat = 0.3,
        TomHigh = 0.4,
        TomMid = 0.58,
        TomFloor = 0.66,
        Crash = 0.35,
        Splash = 0.275,
        Ride = 0.7,
        Ride24 = 0.65,
    }
    -- The Main channel's gains on a mono sample, left and right, from its pan and width parameters, as
    -- the sampler's pan-width matrix makes them.
    local function panLeft(y)
        return (1 - y) * (y + 3) / 4
    end
    local function panRight(y)
        return (3 - y) * (1 + y) / 4
    end
    local function mainSides(pan, width)
        local p, w = 2 * pan - 1, 2 * width - 1
        local spread = math.min(math.abs(w), 1 - math.abs(p)) * (w < 0 and -1 or 1)
        return panLeft(p - spread) + panLeft(p + spread), panRight(p - spread) + panRight(p + spread)
    end
    -- The sampler's mixer level curve (0.5 is 0 dB) and its inverse.
    local function levelGain(level)
        return level < 0.005 and 0 or 10 ^ ((18 * level - 7 - 1 / level) / 20)
    end
    local function levelOf(gain)
        local db = 20 * math.log10(gain) + 7
        return (db + math.sqrt(db * db + 72)) / 36
    end

    -- Each slot's stem as the kit's slot table routes it: one output of the stems for a mono stem.
    local stemOf, stemSlots, columns = {}, {}, nil
    for line in kitText:gmatch("[^\r\n]+") do
        local cells = {}
        for cell in (line .. "\t"):gmatch("([^\t]*)\t") do
            cells[#cells + 1] = cell
        end
        if cells[1] == "KPSlotName" then
            columns = {}
            for i, name in ipairs(cells) do
                columns[name] = i
            end
        elseif columns and cells[1]:sub(1, 3) == "---" then
            break
        elseif columns and columns.Stem_L and cells[columns.Stem_L] == cells[columns.Stem_R or 0] then
            local stem = cells[columns.Stem_L]
            stemOf[cells[1]] = stem
            stemSlots[stem] = (stemSlots[stem] or 0) + 1
        end
    end

    for slot, pan in pairs(placed) do
        local main = "Kit_" .. slot .. "_Main_"
        if cpp:objectExists(main .. "Pan") then
            local left, right = mainSides(pan, number(main .. "Width"))
            setWithDefault(main .. "Pan", pan)
            setWithDefault(main .. "Level", levelOf(math.sqrt(2 / (left * left + right * right))))
            local stem = stemOf[slot]
            if stem and stemSlots[stem] == 1 then
                -- In dB from -24 to 24 as 0 to 1.
                local gain = "Stem_" .. slot .. "_Gain"
                cpp:create(gain, 0.5)
                stemGains[stem] = gain
                follow({ main .. "Pan", main .. "Width", main .. "Level" }, function()
                    local side = mainSides(number(main .. "Pan"), number(main .. "Width"))
                    local through = side * levelGain(number(main .. "Level"))
                    local db = through > 0 and math.max(-24, math.min(24, -20 * math.log10(through))) or 0
                    cpp:set(gain, (db + 24) / 48)
                end)
            end
        end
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
for _, source in ipairs(fx.audioOuts) do
    proc("connect", source, "Master.in")
end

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
    local source = group[2]
    local stemGain = stemGains[source:sub(5)]
    if source:sub(1, 4) == "Kit." and stemGain then
        local road = "plug\tparam\tvalue\tmin\tmax\ngain\tdb\t^" .. stemGain .. "\t-24\t24"
        proc("createBlock", "Stem" .. group[1], "cPlugChain", road, "Stem_" .. group[1] .. "_", false)
        proc("connect", source, "Stem" .. group[1] .. ".in")
        source = "Stem" .. group[1] .. ".out"
    end
    proc("createBlock", meter, "cPeakMeasure", "", "Meter_" .. group[1] .. "_")
    proc("connect", source, meter .. ".in")
    proc("connect", meter .. ".out", string.format("Outputs.i%02d", i - 1))
end
proc("connect", "Outputs.out", "outAudio")
