#!/usr/bin/python3
"""Writes seeds for fuzz_tank_replies from the device-library stand-in (built with the client): a
recorder seeded with users, groups, catalogues and the analytics pages of the tests is asked what
the client asks for each request, and each seed holds the request's choice byte and the stand-in's
answers in the client's order, separated by @@@@ (status, time and search records as the harness
hands them out).
usage: make_tank_seeds.py OUTDIR [BUILD]   (BUILD: the client's build folder, default build)"""
import ctypes
import json
import os
import struct
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
SEP = b'@@@@'
HEAD = '<?xml version="1.0" encoding="utf-8" ?><request version="1.0" systemType="NVMS-9000" clientType="WEB">'
CH = '{C1}'

TRIGGER = ('<trigger><sysRec><switch>true</switch><chls type="list"><item id="c1"><![CDATA[Gate]]></item>'
           '<item id="c2"></item></chls></sysRec><alarmOut><switch>true</switch><alarmOuts type="list">'
           '<item id="ao1"/><item id="ao2"/></alarmOuts></alarmOut><preset><switch>true</switch>'
           '<presets type="list"><item><index>4</index><name><![CDATA[Porch]]></name><chl id="c1">'
           '<![CDATA[Gate]]></chl></item></presets></preset><snapSwitch>false</snapSwitch>'
           '<popMsgSwitch>true</popMsgSwitch><msgPushSwitch>true</msgPushSwitch><sysAudio id="s9"/></trigger>')


def area(xs, ys):
    points = ''.join('<item><X>%s</X><Y>%s</Y></item>' % p for p in zip(xs, ys))
    return '<item><sensitivity>50</sensitivity><point type="list" count="%d">%s</point></item>' % (len(xs), points)


def line(direction):
    return ('<item><direction>%s</direction><sensitivity>30</sensitivity><startPoint><X>1</X><Y>2</Y></startPoint>'
            '<endPoint><X>3</X><Y>4</Y></endPoint></item>' % direction)


ANALYTICS = {
    'queryVfd': '<content><chl id="{C1}"><param><switch>TRUE</switch><holdTime>5</holdTime><saveFacePicture>true'
                '</saveFacePicture><senceMode><customize><intervalTime>4</intervalTime><captureCycle>6</captureCycle>'
                '</customize></senceMode><minFaceFrame>8</minFaceFrame><regionInfo type="list"><item><X1>1</X1>'
                '<Y1>2</Y1><X2>3</X2><Y2>4</Y2></item></regionInfo></param>' + TRIGGER + '</chl></content>',
    'queryFaceMatchConfig': '<content><chl><hitEnable>true</hitEnable><notHitEnable>false</notHitEnable>'
                            '<liveDisplaySwitch>True</liveDisplaySwitch><groupId type="list"><item guid="g1"><name>'
                            '<![CDATA[Staff]]></name><similarity>75</similarity></item></groupId></chl></content>',
    'queryFaceMatchAlarmParam': '<content><chl><task type="list"><item guid="{T1}" id="1"><param><ruleType>HIT'
                                '</ruleType><pluseSwitch>true</pluseSwitch><hint><word>Hello</word></hint></param>'
                                '<schedule id="{S1}"/>' + TRIGGER + '</item><item guid="{T2}" id="2"><param>'
                                '<ruleType>miss</ruleType></param></item></task></chl></content>',
    'queryVehicleConfig': '<content><chl><param><switch>true</switch><plateSize type="list"><item><MinWidth>9'
                          '</MinWidth><MaxWidth>99</MaxWidth></item></plateSize><regionInfo type="list"><item>'
                          '<X1>1</X1><Y1>2</Y1><X2>300</X2><Y2>200</Y2></item></regionInfo></param></chl></content>',
    'queryVehicleMatchAlarm': '<content><chl><hitEnable>true</hitEnable><notHitEnable>TRUE</notHitEnable>'
                              '<task type="list"><item guid="{W}" id="3"><param><ruleType>WhiteList</ruleType>'
                              '<groupId type="list"><item guid="p1">VIP</item></groupId></param><trigger>'
                              '<popMsgSwitch>true</popMsgSwitch></trigger></item><item guid="{X}" id="4"><param>'
                              '<ruleType>stranger</ruleType></param></item></task></chl></content>',
    'queryIntelAreaConfig': '<content><chl><perimeter><param><switch>true</switch><alarmHoldTime>10</alarmHoldTime>'
                            '<holdTimeNote>5,10,,20</holdTimeNote><objectFilter><car><switch>true</switch>'
                            '<sensitivity>40</sensitivity></car></objectFilter><boundary type="list">'
                            + area('1234', '5678') + area('12', '34') + '</boundary></param>' + TRIGGER +
                            '</perimeter><entry><param><switch>false</switch></param></entry><leave><param/>'
                            '</leave></chl></content>',
    'queryTripwire': '<content><chl><param><switch>true</switch><alarmHoldTime>30</alarmHoldTime><line type="list">'
                     + line('RightOrTop') + line('leftorbottom') + line('sideways') + '</line></param>' + TRIGGER +
                     '</chl></content>',
}

RECORDER = {
    'host': '10.1.2.3', 'password': 'pw', 'timeZone': 23, 'daylight': True,
    'schedules': ['{S1}\\Always'], 'alarmOuts': ['ao1\\Siren\\d1\\Hall'], 'alarmSounds': ['s9\\Bell'],
    'faceGroups': ['g1\\Staff\\allow\\1\\true'], 'plateGroups': ['p1\\VIP'],
    'groups': [{'id': '{G1}', 'name': 'Advanced', 'isDefault': True}],
    'users': [{'id': '{U1}', 'name': 'admin', 'password': 'pw'},
              {'id': '{U2}', 'name': 'guest ]]> <&>', 'password': 'x', 'groupId': '{G1}', 'email': 'g@x'}],
    'channels': [{'id': CH, 'name': 'Gate', 'presets': ['1\\Door', '2\\Yard'], 'analytics': ANALYTICS,
                  'supports': ['supportVfd', 'supportTripwire', 'supportPtz'],
                  'recordings': [{'start': '2021-05-03T10:00:00', 'seconds': 3600, 'kind': 2},
                                 {'start': '2021-05-03T10:10:00', 'seconds': 600, 'kind': 4}]},
                 {'id': '{C2}', 'name': 'IPCamera', 'online': False}],
}


class SdkTime(ctypes.Structure):
    _pack_ = 1
    _fields_ = [('second', ctypes.c_uint8), ('minute', ctypes.c_uint8), ('hour', ctypes.c_uint8),
                ('zero', ctypes.c_uint8), ('day', ctypes.c_uint8), ('month', ctypes.c_uint8),
                ('year', ctypes.c_uint16), ('reserved', ctypes.c_uint8 * 8)]


def main():
    out = sys.argv[1]
    build = sys.argv[2] if len(sys.argv) > 2 else os.path.join(HERE, '..', 'build')
    os.makedirs(out, exist_ok=True)
    with tempfile.NamedTemporaryFile('w', suffix='.json', delete=False) as f:
        json.dump({'recorders': [RECORDER]}, f)
    os.environ['CQ_TANK_SDK_SEED'] = f.name
    sdk = ctypes.CDLL(os.path.join(build, 'client', 'tank', 'sdk', 'libcqtanksdk.so'))
    sdk.NET_SDK_FindEvent.argtypes = [ctypes.c_int32, ctypes.c_int32, ctypes.c_uint32, SdkTime, SdkTime]
    sdk.NET_SDK_Init()
    login = sdk.NET_SDK_Login(b'10.1.2.3', 6036, b'admin', b'pw', ctypes.create_string_buffer(424))
    os.unlink(f.name)
    if login < 0:
        sys.exit('stand-in login refused')

    def ask(command, request):
        buf = ctypes.create_string_buffer(65536)
        told = ctypes.c_uint32(0)
        if not sdk.NET_SDK_TransparentConfig(login, request.encode(), command.encode(), buf, 65536,
                                             ctypes.byref(told)):
            return b''
        return buf.raw[:min(told.value, 65536)]

    def query(command, require):
        return ask(command, HEAD + '<condition><chlId>' + CH + '</chlId></condition><requireField>' + require +
                   '</requireField></request>')

    def edit(command):
        return ask(command, HEAD + '<content><chl id="' + CH + '"></chl></content></request>')

    empty = HEAD + '</request>'
    node_types = '<types><nodeType><enum>chls</enum><enum>sensors</enum><enum>alarmOuts</enum></nodeType></types>'
    users = ask('queryUserList', empty)
    seeds = {
        1: [users, b'', ask('delUser', HEAD + '<condition><userIds type="list"><item id="{U9}"><![CDATA[nobody]]>'
                                              '</item></userIds></condition></request>')],
        2: [ask('queryAuthGroupList', empty)],
        3: [ask('createUser', HEAD + '<content><userName><![CDATA[guest2]]></userName><password><![CDATA[p]]>'
                                     '</password><authGroupId><![CDATA[{G1}]]></authGroupId></content></request>'),
            ask('editNodeEncodeInfo', HEAD + '<content type="list" total="1"><item id="' + CH + '"><ae res="1920x1080"'
                                             ' fps="25" QoI="4096" audio="ON" type="main" bitType="CBR" level="highest">'
                                             '</ae><main enct="h264" aGOP="50" ></main><sub res="640x480" fps="10" '
                                             'QoI="512" bitType="VBR" level="medium" enct="h264" GOP="20"></sub>'
                                             '</item></content></request>')],
        4: [ask('queryScheduleList', empty),
            ask('queryNodeList', HEAD + node_types + '<nodeType type="nodeType">alarmOuts</nodeType></request>'),
            ask('queryAlarmAudioCfg', empty),
            ask('queryNodeList', HEAD + node_types + '<nodeType type="nodeType">chls</nodeType></request>'),
            ask('queryChlPresetList', HEAD + '<condition><chlId>' + CH + '</chlId></condition></request>')],
        6: [ask('queryFacePersonnalInfoGroupList', empty), query('queryVfd', '<param/>'),
            query('queryVfd', '<trigger/>'), query('queryFaceMatchConfig', '<trigger/>'),
            query('queryFaceMatchAlarmParam', '<trigger/>'), edit('editVfd'), edit('editFaceMatchConfig'),
            edit('editFaceMatchAlarmParam')],
        7: [ask('queryPlateLibrary', empty), query('queryVehicleConfig', '<param/>'),
            query('queryVehicleMatchAlarm', '<param/>'), edit('editVehicleConfig'), edit('editVehicleMatchAlarm')],
        8: [query('queryIntelAreaConfig', '<param/><trigger/>'), edit('editIntelAreaConfig')],
        9: [query('queryTripwire', '<param/><trigger/>'), edit('editTripwire')],
    }

    status = ctypes.create_string_buffer(11008)
    count = ctypes.c_int32(0)
    if sdk.NET_SDK_GetDeviceCHStatus(login, status, 11008, ctypes.byref(count)):
        seeds[5] = [struct.pack('<i', count.value) + status.raw[:172 * max(count.value, 0)]]

    config = ctypes.create_string_buffer(272)
    size = ctypes.c_uint32(0)
    search = [config.raw if sdk.NET_SDK_GetDVRConfig(login, 259, -1, config, 272, ctypes.byref(size), 0) else b'']
    dates = b''
    handle = sdk.NET_SDK_FindRecDate(login)
    date = ctypes.create_string_buffer(4)
    while handle > 0 and sdk.NET_SDK_FindNextRecDate(handle, date) == 85:
        dates += date.raw
    search.append(dates)
    day = SdkTime(0, 0, 0, 0, 3, 4, 121)
    night = SdkTime(59, 59, 23, 0, 3, 4, 121)
    events = b''
    handle = sdk.NET_SDK_FindEvent(login, 0, 0xFFFFFFFF, day, night)
    event = ctypes.create_string_buffer(64)
    while handle > 0 and sdk.NET_SDK_FindNextEvent(handle, event) == 85:
        events += event.raw
    search.append(events)
    seeds[10] = search

    names = {1: 'users', 2: 'groups', 3: 'create_user_and_encoding', 4: 'channels', 5: 'channel_status',
             6: 'face', 7: 'plate', 8: 'intrusion', 9: 'tripwire', 10: 'time_and_search'}
    for choice, pieces in seeds.items():
        with open(os.path.join(out, 'tank_sdk_' + names[choice]), 'wb') as f:
            f.write(bytes([choice]) + SEP.join(pieces))
    sdk.NET_SDK_Logout(login)
    sdk.NET_SDK_Cleanup()


if __name__ == '__main__':
    main()
