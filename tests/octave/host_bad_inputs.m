function cases = host_bad_inputs(work, octave_dir)
% The bad inputs of the Octave host, one row each: the code (after X0 = [0; 0; 0; 1; 0] and
% b = block_open('wheelset', X0, 2500, 1500)), the identifier of its error, and words the message
% must hold. Writes into the folder WORK the files that are not blocks: not_a_block.mex (built
% from not_a_block.cpp), two_rates.mex (a block of two sample times), renamed.mex (OCTAVE_DIR's
% wheelset.mex) and fake.mex (text).
  mex(fullfile(fileparts(mfilename('fullpath')), 'not_a_block.cpp'), '-o', fullfile(work, 'not_a_block.mex'));
  % A block of two sample times, where the host's structure holds one: made as the loop-block tests
  % make theirs, with the frame.
  root = fileparts(fileparts(fileparts(mfilename('fullpath'))));
  old = getenv('CXXFLAGS');
  setenv('CXXFLAGS', ['-DS_FUNCTION_NAME=two_rates -DSHAPE_SAMPLE_TIMES=2 -include ' ...
                      fullfile(root, 'host', 'octave', 'adapter.h')]);
  mex(['-I' fullfile(root, 'frame')], fullfile(root, 'tests', 'loop_block', 'shaped.cpp'), '-o', ...
      fullfile(work, 'two_rates.mex'));
  setenv('CXXFLAGS', old);
  copyfile(fullfile(octave_dir, 'wheelset.mex'), fullfile(work, 'renamed.mex'));
  f = fopen(fullfile(work, 'fake.mex'), 'w');
  fprintf(f, 'not a shared library\n');
  fclose(f);
  x = 'zeros(5, 1)';
  u = '[0; 0]';
  call = @(handle) sprintf('block_outputs(%s, 0, %s, %s)', handle, x, u);
  in = @(name) ['''' fullfile(work, name) ''''];
  others = 'c = block_open(''wheelset'', X0, 2500, 1500); d = block_open(''decoupling'', []); ';
  cases = {
    % Handles: after close, closed twice, never opened, forged from a number, taken from another object.
    ['block_close(b); ' call('b')],                   'block:handle', 'names no open block'
    'block_close(b); block_close(b)',                 'block:handle', 'names no open block'
    ['block_close(b); block_derivatives(b, 0, ' x ', ' u ')'], 'block:handle', 'names no open block'
    call('uint64(12345)'),                            'block:handle', 'names no open block'
    % Numbers never returned, small and large, with three blocks open (numbered handles would name them).
    [others call('uint64(0)')],                       'block:handle', 'names no open block'
    [others call('uint64(1)')],                       'block:handle', 'names no open block'
    [others call('uint64(2)')],                       'block:handle', 'names no open block'
    [others call('uint64(3)')],                       'block:handle', 'names no open block'
    [others call('intmax(''uint64'')')],              'block:handle', 'names no open block'
    call('b + 1'),                                    'block:handle', 'names no open block'
    call('double(b)'),                                'block:handle', 'not a 1-by-1 double'
    call('int64(b)'),                                 'block:handle', 'not a 1-by-1 int64'
    call('[b b]'),                                    'block:handle', 'not a 1-by-2 uint64'
    call('{b}'),                                      'block:handle', 'not a 1-by-1 cell'
    call('struct(''handle'', b)'),                    'block:handle', 'not a 1-by-1 struct'
    call('''wheelset'''),                             'block:handle', 'not a 1-by-8 char'
    'block_sizes(containers.Map())',                  'block:handle', 'uint64 scalar'
    % Vectors of the wrong size, class or kind.
    'block_outputs(b, 0, zeros(4, 1), [0; 0])',       'block:size', 'x must be a real double vector of 5 elements'
    'block_outputs(b, 0, zeros(6, 1), [0; 0])',       'block:size', 'not a 6-by-1 double'
    'block_derivatives(b, 0, zeros(5, 1), [0; 0; 0])', 'block:size', 'u must be a real double vector of 2 elements'
    'block_derivatives(b, 0, zeros(5, 1), [])',       'block:size', 'u must be'
    'block_outputs(b, 0, zeros(5, 5), [0; 0])',       'block:size', 'not a 5-by-5 double'
    'block_outputs(b, 0, single(zeros(5, 1)), [0; 0])', 'block:size', 'single'
    'block_outputs(b, 0, complex(zeros(5, 1)), [0; 0])', 'block:size', 'complex'
    'block_outputs(b, 0, zeros(5, 1), sparse([1; 0]))', 'block:size', 'sparse'
    'block_outputs(b, 0, zeros(5, 1), int32([0; 0]))', 'block:size', 'int32'
    'block_outputs(b, [0 1], zeros(5, 1), [0; 0])',   'block:size', 't must be a real double scalar'
    % Files that are not blocks, or no file.
    ['block_open(' in('not_a_block.mex') ')'],        'block:notBlock', 'not a level-1 MEX S-function'
    ['block_open(' in('fake.mex') ')'],               'block:load', 'cannot load'
    ['block_open(' in('two_rates.mex') ', 1)'],       'block:unsupported', 'two_rates declares 2 sample times, and this host holds one'
    'block_open(''no_such_block'')',                  'block:load', 'no_such_block.mex'
    'block_open(which(''block_host''))',              'block:sizes', 'block_host takes a command first'
    % A block whose sizes request fails: the file renamed, so its S-function name is not the file's.
    ['block_open(' in('renamed.mex') ', X0, 2500, 1500)'], 'block:sizes', 'S-function name mismatch'
    % Parameters the block refuses: its own message.
    'block_open(''wheelset'', ones(4, 1), 2500, 1500)', 'block:parameters', 'Wheelset: X0 must have dimensions: 5 by 1'
    'block_open(''wheelset'', X0, [1 2], 1500)',      'block:parameters', 'Jzz must have dimensions: 1 by 1'
    'block_open(''wheelset'', X0, 2500, ones(2, 1))', 'block:parameters', 'm1 must have dimensions: 1 by 1'
    'block_open(''decoupling'', ones(3))',            'block:parameters', 'decoupling: X0 must have dimensions: 0 by 0'
    % Parameters that are not real, full double arrays, refused by position before a byte is read,
    % whatever else is wrong; of doubles, the block's own message.
    'block_open(''wheelset'', sparse([0; 1; 0; 2; 0]), 2500, 1500)', 'block:parameters', 'Wheelset: Parameter 1 must be a real, full double array'
    'block_open(''wheelset'', single(X0), 2500, 1500)', 'block:parameters', 'Parameter 1 must be a real, full double array'
    'block_open(''wheelset'', int32(X0), 2500, 1500)', 'block:parameters', 'Parameter 1 must be a real, full double array'
    'block_open(''wheelset'', X0 > 0, 2500, 1500)',    'block:parameters', 'Parameter 1 must be a real, full double array'
    'block_open(''wheelset'', char(X0 + 65), 2500, 1500)', 'block:parameters', 'Parameter 1 must be a real, full double array'
    'block_open(''wheelset'', num2cell(X0), 2500, 1500)', 'block:parameters', 'Parameter 1 must be a real, full double array'
    'block_open(''wheelset'', struct(''v'', num2cell(X0)), 2500, 1500)', 'block:parameters', 'Parameter 1 must be a real, full double array'
    'block_open(''wheelset'', complex(X0), 2500, 1500)', 'block:parameters', 'Parameter 1 must be a real, full double array'
    'block_open(''wheelset'', X0, int16(2500), 1500)', 'block:parameters', 'Parameter 2 must be a real, full double array'
    'block_open(''wheelset'', X0, 2500, 1500 + 1i)',   'block:parameters', 'Parameter 3 must be a real, full double array'
    'block_open(''wheelset'', sparse(ones(4, 1)), 2500, 1500)', 'block:parameters', 'Parameter 1 must be a real, full double array'
    'block_open(''wheelset'', X0, [1 2], int8(1500))', 'block:parameters', 'Parameter 3 must be a real, full double array'
    'block_open(''decoupling'', sparse(0, 0))',       'block:parameters', 'decoupling: Parameter 1 must be a real, full double array'
    'block_open(''decoupling'', {})',                 'block:parameters', 'decoupling: Parameter 1 must be a real, full double array'
    % Another count of parameters than the block declares.
    'block_open(''wheelset'', X0, 2500)',             'block:parameters', 'Wheelset declares 3 parameters and was given 2'
    'block_open(''wheelset'', X0, 2500, 1500, 1)',    'block:parameters', 'Wheelset declares 3 parameters and was given 4'
    'block_open(''decoupling'')',                     'block:parameters', 'decoupling declares 1 parameter and was given 0'
    'block_open(''decoupling'', [], [])',             'block:parameters', 'decoupling declares 1 parameter and was given 2'
    % Calls the functions do not take.
    'block_open(5)',                                  'block:usage', 'NAME is the block''s file name'
    'block_host(''fly'')',                            'block:usage', 'takes a command first'
    'block_host(''open'', '''', ''x'')',              'block:usage', 'non-empty text'
    % Each function with an argument too few and one too many, and with results it does not give.
    'block_sizes()',                                  'block:usage', 'block_sizes(b) takes 1 argument (the handle), not 0'
    'block_sizes(b, b)',                              'block:usage', 'block_sizes(b) takes 1 argument (the handle), not 2'
    'block_initial()',                                'block:usage', 'block_initial(b) takes 1 argument (the handle), not 0'
    'block_initial(b, 1)',                            'block:usage', 'block_initial(b) takes 1 argument (the handle), not 2'
    'block_close()',                                  'block:usage', 'block_close(b) takes 1 argument (the handle), not 0'
    'block_close(b, b)',                              'block:usage', 'block_close(b) takes 1 argument (the handle), not 2'
    ['block_outputs(b, 0, ' x ')'],                   'block:usage', 'block_outputs(b, t, x, u) takes 4 arguments (a handle, t, x and u), not 3'
    ['block_outputs(b, 0, ' x ', ' u ', 0)'],         'block:usage', 'block_outputs(b, t, x, u) takes 4 arguments (a handle, t, x and u), not 5'
    ['block_derivatives(b, 0, ' x ')'],               'block:usage', 'block_derivatives(b, t, x, u) takes 4 arguments (a handle, t, x and u), not 3'
    ['block_derivatives(b, 0, ' x ', ' u ', 0)'],     'block:usage', 'block_derivatives(b, t, x, u) takes 4 arguments (a handle, t, x and u), not 5'
    'block_host(''initial'', b, 1)',                  'block:usage', 'block_initial(b) takes 1 argument (the handle), not 2'
    'block_host(''outputs'', b, 0)',                  'block:usage', 'takes 4 arguments (a handle, t, x and u), not 2'
    'x = block_host(''close'', b)',                   'block:usage', 'block_close(b) gives no result, not 1'
    '[p, q] = block_host(''initial'', b)',            'block:usage', 'block_initial(b) gives one result, not 2'
    '[p, q] = block_host(''open'', fullfile(fileparts(which(''block_host'')), ''wheelset.mex''), ''Wheelset'', X0, 2500, 1500)', 'block:usage', 'gives one result, the handle, not 2'
    % A call refused for its arguments does nothing: the block it names is still open.
    ['try, block_close(b, b); end; ' call('b') '; error(''test:open'', ''still open'')'], 'test:open', 'still open'
  };
end
